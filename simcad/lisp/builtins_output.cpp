// The stand-in CAD's AutoLISP interpreter. Built-in functions for output and files.
#include "simcad/lisp/lisp_internal.h"
#include "simcad/lisp/builtins.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace simlisp {

// =======================================================================================
// Built-in functions: output and files
// =======================================================================================

int FileHandle(Machine& m, const Value& v) {
  if (!v || v->type != CellType::File) BadType(m, L"streamp", v);
  return v->integer;
}

// (princ [item [file]]) (prin1 ...) (print ...): (princ) alone is the quiet exit
Value PrintTo(Machine& m, const Args& a, bool escape, bool framed) {
  CheckArgs(m, a, 0, 2);
  if (a.empty()) return m.quietSymbol;
  std::wstring text = Print(m, a[0], escape);
  if (framed) text = L"\n" + text + L" ";
  if (a.size() == 2 && a[1]) {
    int handle = FileHandle(m, a[1]);
    if (!m.host.writeText || !m.host.writeText(handle, text)) BadType(m, L"streamp", a[1]);
    return a[0];
  }
  Output(m, text);
  return a[0];
}
Value FnPrinc(Machine& m, const Args& a) { return PrintTo(m, a, false, false); }
Value FnPrin1(Machine& m, const Args& a) { return PrintTo(m, a, true, false); }
Value FnPrint(Machine& m, const Args& a) { return PrintTo(m, a, true, true); }

// (prompt string)
Value FnPrompt(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  Output(m, String(m, a[0]));
  return nullptr;
}

// (terpri)
Value FnTerpri(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 0);
  Output(m, L"\n");
  return nullptr;
}

// (findfile filename): the name when a file stands there, else nil. Only names with
// their folder are looked up; the support path is not searched.
Value FnFindfile(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  const std::wstring& path = String(m, a[0]);
  if (!m.host.fileExists || !m.host.fileExists(path)) return nullptr;
  return a[0];
}

// (open filename mode): a file descriptor, or nil when the file does not open
Value FnOpen(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 3);
  const std::wstring& path = String(m, a[0]);
  std::wstring mode = String(m, a[1]);
  for (auto& ch : mode) ch = static_cast<wchar_t>(std::towlower(ch));
  if (mode != L"r" && mode != L"w" && mode != L"a") Raise(m, L"bad argument value: " + Print(m, a[1], true));
  int handle = m.host.openFile ? m.host.openFile(path, mode) : 0;
  if (handle <= 0) return nullptr;
  auto c = std::make_shared<Cell>();
  c->type = CellType::File;
  c->integer = handle;
  c->text = path;
  return c;
}

// (write-line string [file]): returns the string
Value FnWriteLine(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 2);
  const std::wstring& text = String(m, a[0]);
  if (a.size() == 2 && a[1]) {
    int handle = FileHandle(m, a[1]);
    if (!m.host.writeLine || !m.host.writeLine(handle, text)) BadType(m, L"streamp", a[1]);
  } else {
    Output(m, text + L"\n");
  }
  return a[0];
}

// (write-char code [file]): returns the code
Value FnWriteChar(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 2);
  std::wstring text(1, static_cast<wchar_t>(Integer(m, a[0])));
  if (a.size() == 2 && a[1]) {
    int handle = FileHandle(m, a[1]);
    if (!m.host.writeText || !m.host.writeText(handle, text)) BadType(m, L"streamp", a[1]);
  } else {
    Output(m, text);
  }
  return a[0];
}

// (read-line [file]): the next line, nil at the end
Value FnReadLine(Machine& m, const Args& a) {
  CheckArgs(m, a, 0, 1);
  if (a.empty() || !a[0]) return nullptr;
  int handle = FileHandle(m, a[0]);
  std::wstring line;
  if (!m.host.readLine || !m.host.readLine(handle, line)) return nullptr;
  return MakeStr(line);
}

// (close file): nil
Value FnClose(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  int handle = FileHandle(m, a[0]);
  if (handle > 0 && m.host.closeFile) m.host.closeFile(handle);
  a[0]->integer = 0;  // a second close or write fails
  return nullptr;
}

}  // namespace simlisp
