/* The handle on a loaded bundle that the host passes to complib's initialisers. */
#ifndef PLATFORM_BUNDLE_H
#define PLATFORM_BUNDLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bundle layout: FOLDER/Contents/Info.plist, FOLDER/Contents/MacOS/NAME (the module),
 * FOLDER/Contents/Resources/en.lproj/Localizable.strings (the string resources). */
typedef struct PlatformBundle {
  const char* folder;     /* the bundle's folder, NAME.bundle */
  const char* executable; /* the path of its module */
} PlatformBundle;

#ifdef __cplusplus
}
#endif

#endif
