// Command-line options and the scripted user of the stand-in CAD.
#include "simcad/win/session.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace {

bool ParseUnsigned(const std::wstring& text, unsigned& value) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  unsigned long number = std::wcstoul(text.c_str(), &end, 10);
  if (*end != L'\0' || number > 3600000UL) return false;
  value = unsigned(number);
  return true;
}

std::wstring Trim(const std::wstring& text) {
  size_t start = 0, end = text.size();
  while (start < end && std::iswspace(text[start])) ++start;
  while (end > start && std::iswspace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towlower(c));
  return text;
}

// "X,Y" or "X,Y,Z" with optional blanks around the numbers.
bool ParsePoint(const std::wstring& text, double& x, double& y, double& z) {
  double values[3] = {0, 0, 0};
  int count = 0;
  size_t position = 0;
  while (count < 3) {
    size_t comma = text.find(L',', position);
    std::wstring part = Trim(text.substr(position, comma == std::wstring::npos ? std::wstring::npos : comma - position));
    if (part.empty()) return false;
    wchar_t* end = nullptr;
    values[count++] = std::wcstod(part.c_str(), &end);
    if (*end != L'\0') return false;
    if (comma == std::wstring::npos) break;
    position = comma + 1;
    if (count == 3) return false;
  }
  if (count < 2) return false;
  x = values[0];
  y = values[1];
  z = values[2];
  return true;
}

}  // namespace

bool IsPromptAnswer(const UserAction& action) {
  return action.kind == UserAction::Kind::Pick || action.kind == UserAction::Kind::Enter ||
         action.kind == UserAction::Kind::Escape;
}

bool ParseSessionOptions(const std::vector<std::wstring>& arguments, SessionOptions& options,
                         std::wstring& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    auto value = [&](std::wstring& out) {
      if (i + 1 >= arguments.size()) {
        error = argument + L" needs a value";
        return false;
      }
      out = arguments[++i];
      return true;
    };
    auto number = [&](unsigned& out) {
      std::wstring text;
      if (!value(text)) return false;
      if (!ParseUnsigned(text, out)) {
        error = argument + L" needs a number of milliseconds, not " + text;
        return false;
      }
      return true;
    };
    if (argument == L"--input") {
      if (!value(options.inputPath)) return false;
    } else if (argument == L"--out") {
      if (!value(options.outputFolder)) return false;
    } else if (argument == L"--command-delay") {
      if (!number(options.commandDelayMs)) return false;
      options.queueCommandText = true;
    } else if (argument == L"--lisp-command-active") {
      options.lispCommandActive = true;
    } else if (argument == L"--islands-first") {
      options.islandsFirst = true;
    } else if (argument == L"--boundary-set-new-empty") {
      std::wstring text;
      if (!value(text)) return false;
      if (text != L"keeps" && text != L"clears") {
        error = L"--boundary-set-new-empty needs keeps or clears, not " + text;
        return false;
      }
      options.boundarySetNewEmptyClears = text == L"clears";
    } else if (argument == L"--mleader-text-needs-enter") {
      options.mleaderTextNeedsEnter = true;
    } else if (argument == L"--open-fails") {
      options.openFails = true;
    } else if (argument == L"--snap-distance") {
      std::wstring text;
      if (!value(text)) return false;
      wchar_t* end = nullptr;
      options.snapDistance = std::wcstod(text.c_str(), &end);
      if (text.empty() || *end != L'\0' || !(options.snapDistance >= 0) || options.snapDistance > 1e12) {
        error = L"--snap-distance needs a distance in drawing units, not " + text;
        return false;
      }
    } else if (argument == L"--action-delay") {
      if (!number(options.actionDelayMs)) return false;
    } else if (argument == L"--idle-grace") {
      if (!number(options.idleGraceMs)) return false;
    } else if (argument == L"--busy") {
      if (!number(options.busyMs)) return false;
    } else if (argument == L"--signal-after") {
      if (!value(options.signalMember)) return false;
      std::wstring text;
      if (!value(text)) return false;
      if (!ParseUnsigned(text, options.signalAfterCalls) || options.signalAfterCalls == 0) {
        error = L"--signal-after needs a member name and a call count, not " + text;
        return false;
      }
    } else if (argument == L"--refuse") {
      std::wstring member, kind;
      if (!value(member) || !value(kind)) return false;
      if (kind != L"get" && kind != L"put" && kind != L"method") {
        error = L"--refuse needs a member name and get, put or method, not " + kind;
        return false;
      }
      options.refusedCalls.emplace_back(member, kind);
    } else if (argument == L"--no-document") {
      options.noDocument = true;
    } else if (argument == L"--unsaved") {
      options.unsaved = true;
    } else if (argument == L"--localized") {
      options.localized = true;
    } else if (argument == L"--undo-control") {
      std::wstring mode;
      if (!value(mode)) return false;
      if (mode != L"none" && mode != L"all") {
        error = L"--undo-control needs none or all, not " + mode;
        return false;
      }
      options.undoOff = mode == L"none";
    } else if (argument == L"--quit-when-idle") {
      options.quitWhenIdle = true;
    } else if (argument == L"--register") {
      options.registerOnly = true;
    } else if (argument == L"--unregister") {
      options.unregisterOnly = true;
    } else if (argument.size() > 1 && argument[0] == L'-' && argument[1] == L'-') {
      error = L"unknown option " + argument;
      return false;
    } else if (options.drawingPath.empty()) {
      options.drawingPath = argument;
    } else {
      error = L"more than one drawing given: " + argument;
      return false;
    }
  }
  if (options.drawingPath.empty() && !options.registerOnly && !options.unregisterOnly) {
    error = L"usage: simcad.exe DRAWING.dxf [--input FILE] [--out DIR] [--command-delay MS] "
            L"[--action-delay MS] [--no-document] [--quit-when-idle] [--idle-grace MS] "
            L"[--signal-after MEMBER N] [--busy MS] [--lisp-command-active] [--islands-first] "
            L"[--snap-distance D] [--open-fails] [--refuse MEMBER KIND] [--unsaved] [--localized] [--undo-control none] "
            L"[--mleader-text-needs-enter] [--boundary-set-new-empty keeps|clears]";
    return false;
  }
  if (options.outputFolder.empty()) options.outputFolder = L"simcad-out";
  return true;
}

namespace {

// The rest of an "at-command-end" line: "erase last", "erase last TYPE", "erase handle H".
bool ParseCommandEndAction(const std::wstring& text, CommandEndAction& action) {
  std::vector<std::wstring> words;
  size_t position = 0;
  while (position < text.size()) {
    size_t start = text.find_first_not_of(L" \t", position);
    if (start == std::wstring::npos) break;
    size_t end = text.find_first_of(L" \t", start);
    if (end == std::wstring::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    position = end;
  }
  if (words.size() < 2 || words.size() > 3 || Lower(words[0]) != L"erase") return false;
  std::wstring which = Lower(words[1]);
  if (which == L"last") {
    action.target = words.size() == 2 ? CommandEndAction::Target::Last : CommandEndAction::Target::LastOfType;
    if (words.size() == 3) action.name = words[2];
    return true;
  }
  if (which == L"handle" && words.size() == 3) {
    action.target = CommandEndAction::Target::Handle;
    action.name = words[2];
    return true;
  }
  return false;
}

// The rest of an "at-boundary-end" line: "line X,Y[,Z] X,Y[,Z]".
bool ParseBoundaryEndAction(const std::wstring& text, BoundaryEndAction& action) {
  size_t blank = text.find_first_of(L" \t");
  if (blank == std::wstring::npos || Lower(text.substr(0, blank)) != L"line") return false;
  std::wstring points = Trim(text.substr(blank));
  size_t between = points.find_first_of(L" \t");
  if (between == std::wstring::npos) return false;
  return ParsePoint(points.substr(0, between), action.start[0], action.start[1], action.start[2]) &&
         ParsePoint(Trim(points.substr(between)), action.end[0], action.end[1], action.end[2]);
}

}  // namespace

bool ParseUserActions(const std::wstring& text, unsigned defaultDelayMs,
                      std::deque<UserAction>& actions,
                      std::deque<CommandEndAction>& commandEndActions,
                      std::deque<BoundaryEndAction>& boundaryEndActions,
                      std::vector<SysVarSetting>& settings, std::wstring& error) {
  unsigned delay = defaultDelayMs;
  size_t position = 0;
  int lineNumber = 0;
  while (position <= text.size()) {
    size_t end = text.find(L'\n', position);
    std::wstring line = text.substr(position, end == std::wstring::npos ? std::wstring::npos : end - position);
    position = end == std::wstring::npos ? text.size() + 1 : end + 1;
    ++lineNumber;
    size_t hash = line.find(L'#');
    if (hash != std::wstring::npos) line.erase(hash);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    size_t first = line.find_first_not_of(L" \t");
    std::wstring raw = first == std::wstring::npos ? std::wstring() : line.substr(first);
    line = Trim(line);
    if (line.empty()) continue;
    size_t blank = line.find_first_of(L" \t");
    std::wstring verb = Lower(line.substr(0, blank));
    std::wstring rest = blank == std::wstring::npos ? L"" : Trim(line.substr(blank));
    UserAction action;
    action.delayMs = delay;
    bool good = true;
    if (verb == L"pick") {
      action.kind = UserAction::Kind::Pick;
      good = ParsePoint(rest, action.x, action.y, action.z);
    } else if (verb == L"enter" && rest.empty()) {
      action.kind = UserAction::Kind::Enter;
    } else if ((verb == L"esc" || verb == L"escape") && rest.empty()) {
      action.kind = UserAction::Kind::Escape;
    } else if (verb == L"type" && raw.size() > 5 && (raw[4] == L' ' || raw[4] == L'\t')) {
      action.kind = UserAction::Kind::Type;
      action.text = raw.substr(5);  // blanks are Enter: kept
    } else if (verb == L"ucs") {
      action.kind = UserAction::Kind::Ucs;
      action.world = Lower(rest) == L"world" || Lower(rest) == L"w";
      good = action.world || ParsePoint(rest, action.x, action.y, action.z);
    } else if (verb == L"delay") {
      good = ParseUnsigned(rest, delay);
      if (good) continue;
    } else if (verb == L"at-command-end") {
      CommandEndAction endAction;
      good = ParseCommandEndAction(rest, endAction);
      if (good) {
        commandEndActions.push_back(endAction);
        continue;
      }
    } else if (verb == L"setvar") {
      size_t between = rest.find_first_of(L" \t");
      good = between != std::wstring::npos;
      if (good) {
        settings.push_back({rest.substr(0, between), Trim(rest.substr(between))});
        continue;
      }
    } else if (verb == L"layer") {
      size_t last = rest.find_last_of(L" \t");
      good = last != std::wstring::npos;
      if (good) {
        std::wstring state = Lower(rest.substr(last + 1));
        good = state == L"on" || state == L"off" || state == L"freeze" || state == L"thaw" ||
               state == L"lock" || state == L"unlock";
        if (good) {
          settings.push_back({Trim(rest.substr(0, last)), state, true});
          continue;
        }
      }
    } else if (verb == L"tilemode") {
      good = rest == L"0" || rest == L"1";
      if (good) {
        settings.push_back({L"TILEMODE", rest, false});
        continue;
      }
    } else if (verb == L"mleaderstyle") {
      size_t between = rest.find_first_of(L" \t");
      good = between != std::wstring::npos;
      if (good) {
        SysVarSetting style;
        style.name = Lower(rest.substr(0, between));
        style.value = Lower(Trim(rest.substr(between)));
        style.mleaderStyle = true;
        good = style.name == L"order" || style.name == L"points" || style.name == L"content";
        if (good) {
          settings.push_back(style);
          continue;
        }
      }
    } else if (verb == L"clayer") {
      good = !rest.empty();
      if (good) {
        settings.push_back({L"CLAYER", rest, false});
        continue;
      }
    } else if (verb == L"at-boundary-end") {
      BoundaryEndAction endAction;
      good = ParseBoundaryEndAction(rest, endAction);
      if (good) {
        boundaryEndActions.push_back(endAction);
        continue;
      }
    } else {
      good = false;
    }
    if (!good) {
      error = L"input script line " + std::to_wstring(lineNumber) + L": cannot read \"" + line + L"\"";
      return false;
    }
    actions.push_back(action);
  }
  return true;
}

bool ReadUtf8File(const std::wstring& path, std::wstring& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while (true) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  if (!ok) return false;
  size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  text.clear();
  if (bytes.size() > skip) {
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, int(bytes.size() - skip), nullptr, 0);
    text.resize(size_t(length));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, int(bytes.size() - skip), &text[0], length);
  }
  return true;
}

bool WriteUtf8File(const std::wstring& path, const std::wstring& text) {
  std::string bytes;
  if (!text.empty()) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(size_t(length));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], length, nullptr, nullptr);
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                              written == bytes.size());
  CloseHandle(file);
  return ok;
}
