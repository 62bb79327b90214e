// The host's path rule: from a host-form path (POSIX or colon-separated) to a POSIX path.
#include "host_impl.h"

namespace host {

namespace {

// One name of a colon-separated path in POSIX form: a "/" inside it becomes ":".
std::string posixName(std::u32string name) {
  for (char32_t& c : name) {
    if (c == U'/') c = U':';
  }
  return toUtf8(name);
}

// The POSIX folder of a volume: "/" for the start-up volume, a mapped folder, or /Volumes/NAME.
std::string volumeFolder(const Settings& settings, const std::u32string& volume) {
  if (volume == settings.startupVolume) return "/";
  const auto mapped = settings.volumes.find(volume);
  return mapped != settings.volumes.end() ? mapped->second : "/Volumes/" + posixName(volume);
}

}  // namespace

std::string Host::posixPathOf(const std::u32string& hostPath) const {
  if (hostPath.empty() || hostPath[0] == U'/' || hostPath.find(U':') == std::u32string::npos) {
    return toUtf8(hostPath);
  }
  std::vector<std::u32string> names;
  size_t start = 0;
  for (size_t colon; (colon = hostPath.find(U':', start)) != std::u32string::npos;
       start = colon + 1) {
    names.push_back(hostPath.substr(start, colon - start));
  }
  names.push_back(hostPath.substr(start));

  // The first name is the volume; a path that begins with ":" has none and stays relative.
  std::string posix = names.front().empty() ? std::string() : volumeFolder(settings_, names.front());
  for (size_t i = 1; i < names.size(); ++i) {
    if (!posix.empty() && posix.back() != '/') posix += '/';
    posix += posixName(names[i]);
  }
  return posix;
}

}  // namespace host
