// A bundle loaded as the host loads it: its module opened, its exports found, complib initialised.
#include <dlfcn.h>

#include <stdexcept>

#include "bundle.h"
#include "host.h"

namespace host {

namespace {

constexpr const char* kBundleSuffix = ".bundle";

using Initialise = int (*)(const PlatformBundle*);

}  // namespace

// For "/tmp/Demo.bundle/" the trailing slash goes first, since otherwise the name after the last
// slash would be empty; "Demo.bundle" then loses its suffix, and the answer is
// "/tmp/Demo.bundle/Contents/MacOS/Demo".
std::string bundleExecutablePath(const std::string& folder) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string suffix = kBundleSuffix;
  // The strict comparison keeps a folder called just ".bundle" from ending up with an empty module
  // name.
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return trimmed + "/Contents/MacOS/" + name;
}

LoadedBundle::LoadedBundle(const std::string& folder, Initialiser init,
                           AtDestruction atDestruction)
    : folder_(folder), executable_(bundleExecutablePath(folder)) {
  const int keep = atDestruction == AtDestruction::KeepMapped ? RTLD_NODELETE : 0;
  module_ = dlopen(executable_.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (!module_) {
    // dlerror clears its message once read, so it is called a single time and the result kept.
    const char* reason = dlerror();
    throw std::runtime_error("cannot load the bundle " + folder_ + ": " +
                             (reason ? reason : "unknown error"));
  }
  // A constructor that throws gets no destructor call, so the module has to be closed here. The
  // four lookups come before the initialiser runs, so a missing export leaves nothing to
  // terminate.
  const auto find = [this](const char* name) {
    void* symbol = dlsym(module_, name);
    if (!symbol) {
      dlclose(module_);
      throw std::runtime_error("the bundle " + folder_ + " does not export " + name);
    }
    return symbol;
  };
  wndProc_ = reinterpret_cast<WndProc>(find("QRWndProc"));
  const auto initialise = reinterpret_cast<Initialise>(find("__ExtInitialize"));
  const auto initialiseDataAccess = reinterpret_cast<Initialise>(find("__ExtDAMInitialize"));
  terminate_ = reinterpret_cast<void (*)()>(find("__ExtTerminate"));

  // The struct ends with the constructor, but its two pointers lead into members, which live as
  // long as this object.
  const PlatformBundle bundle{folder_.c_str(), executable_.c_str()};
  const int answer = (init == Initialiser::Ext ? initialise : initialiseDataAccess)(&bundle);
  if (answer != 0) {
    terminate_();
    dlclose(module_);
    throw std::runtime_error("the bundle " + folder_ + " refused to initialise (answer " +
                             std::to_string(answer) + ")");
  }
}

LoadedBundle::~LoadedBundle() {
  // The function lies inside the module, so it must run before dlclose may unmap it.
  terminate_();
  dlclose(module_);
}

int32_t LoadedBundle::send(int64_t message, EXTCompInfo* call, HWNDstruct* window,
                           uint64_t word1, uint64_t word2) const {
  return wndProc_(window, message, word1, word2, call);
}

}  // namespace host
