// AutoLISP files through the C runtime, for hosts without files of their own.
#include "simcad/lisp/lisp_host.h"
#include "simcad/core/sim.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

// =======================================================================================
// Files through the C runtime
// =======================================================================================

namespace {

// Decodes UTF-8; a byte that does not fit the pattern stands for itself.
std::wstring FromUtf8(const std::string& bytes) {
  std::wstring out;
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    std::uint32_t c = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
    bool valid = extra > 0 && i + static_cast<std::size_t>(extra) < bytes.size();
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= bytes.size() || (static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) valid = false;
    }
    if (!valid) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000 && sizeof(wchar_t) == 2) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

struct StandardFiles {
  std::map<int, std::FILE*> open;
  int next = 1;
  ~StandardFiles() {
    for (auto& entry : open) std::fclose(entry.second);
  }
};

}  // namespace

void UseStandardFiles(LispHost& host) {
  auto files = std::make_shared<StandardFiles>();
  host.fileExists = [](const std::wstring& path) {
#ifdef _WIN32
    struct _stat64 info;
    return _wstat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFREG) != 0;
#else
    struct stat info;
    return stat(simcad::ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
#endif
  };
  host.openFile = [files](const std::wstring& path, const std::wstring& mode) -> int {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), mode.c_str());  // text mode: lines end in CR LF
#else
    std::FILE* f = std::fopen(simcad::ToUtf8(path).c_str(), simcad::ToUtf8(mode).c_str());
#endif
    if (!f) return 0;
    int handle = files->next++;
    files->open[handle] = f;
    return handle;
  };
  host.writeText = [files](int file, const std::wstring& text) {
    auto it = files->open.find(file);
    if (it == files->open.end()) return false;
    std::string bytes = simcad::ToUtf8(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), it->second) == bytes.size();
  };
  host.writeLine = [write = host.writeText](int file, const std::wstring& text) { return write(file, text + L"\n"); };
  host.readLine = [files](int file, std::wstring& line) {
    auto it = files->open.find(file);
    if (it == files->open.end()) return false;
    std::string bytes;
    int ch;
    bool any = false;
    while ((ch = std::fgetc(it->second)) != EOF) {
      any = true;
      if (ch == '\n') break;
      bytes += static_cast<char>(ch);
    }
    if (!any) return false;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = FromUtf8(bytes);
    return true;
  };
  host.closeFile = [files](int file) {
    auto it = files->open.find(file);
    if (it == files->open.end()) return;
    std::fclose(it->second);
    files->open.erase(it);
  };
}
