// The stand-in CAD's AutoLISP interpreter. Built-in functions on strings.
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
// Built-in functions: strings
// =======================================================================================

// (strcat [string ...])
Value FnStrcat(Machine& m, const Args& a) {
  std::wstring out;
  for (const auto& v : a) out += String(m, v);
  return MakeStr(out);
}

// (strlen [string ...])
Value FnStrlen(Machine& m, const Args& a) {
  std::size_t n = 0;
  for (const auto& v : a) n += String(m, v).size();
  return MakeInt(static_cast<std::int32_t>(n));
}

// (substr string start [length]): start counts from 1
Value FnSubstr(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 3);
  const std::wstring& s = String(m, a[0]);
  std::int32_t start = Integer(m, a[1]);
  if (start < 1) Raise(m, L"bad argument value: positive " + std::to_wstring(start));
  std::size_t from = static_cast<std::size_t>(start - 1);
  if (from >= s.size()) return MakeStr(L"");
  std::size_t count = std::wstring::npos;
  if (a.size() == 3) {
    std::int32_t length = Integer(m, a[2]);
    if (length < 0) Raise(m, L"bad argument value: non-negative " + std::to_wstring(length));
    count = static_cast<std::size_t>(length);
  }
  return MakeStr(s.substr(from, count));
}

// (strcase string [lower])
Value FnStrcase(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 2);
  std::wstring s = String(m, a[0]);
  bool lower = a.size() == 2 && a[1];
  for (auto& ch : s) ch = static_cast<wchar_t>(lower ? std::towlower(ch) : std::towupper(ch));
  return MakeStr(s);
}

// (ascii string): the code of the first character, 0 for ""
Value FnAscii(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  const std::wstring& s = String(m, a[0]);
  return MakeInt(s.empty() ? 0 : static_cast<std::int32_t>(s[0]));
}

// (chr code)
Value FnChr(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeStr(std::wstring(1, static_cast<wchar_t>(Integer(m, a[0]))));
}

// (itoa int)
Value FnItoa(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeStr(std::to_wstring(Integer(m, a[0])));
}

// (atoi string): the leading integer, 0 when there is none
Value FnAtoi(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  long long n = std::wcstoll(String(m, a[0]).c_str(), nullptr, 10);
  return MakeInt(Wrap(n));
}

// (atof string): the leading real, 0.0 when there is none
Value FnAtof(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeReal(std::wcstod(String(m, a[0]).c_str(), nullptr));
}

std::int32_t IntegerVariable(Machine& m, const wchar_t* name, std::int32_t fallback) {
  if (!m.host.getVariable) return fallback;
  LispHostValue v = m.host.getVariable(name);
  return v.kind == LispHostValue::Kind::Integer ? v.integer : fallback;
}

// (rtos number [mode [precision]]): mode 1 scientific, 2 decimal (LUNITS and LUPREC by
// default); the other modes are shown as decimal.
Value FnRtos(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 3);
  double d = NumberOf(Number(m, a[0]));
  std::int32_t mode = a.size() >= 2 ? Integer(m, a[1]) : IntegerVariable(m, L"LUNITS", 2);
  std::int32_t precision = a.size() >= 3 ? Integer(m, a[2]) : IntegerVariable(m, L"LUPREC", 4);
  if (mode < 1 || mode > 5) Raise(m, L"bad argument value: " + std::to_wstring(mode));
  if (precision < 0 || precision > 8) Raise(m, L"bad argument value: " + std::to_wstring(precision));
  wchar_t buffer[128];
  if (mode == 1) {
    std::swprintf(buffer, 128, L"%.*E", static_cast<int>(precision), d);
  } else {
    std::swprintf(buffer, 128, L"%.*f", static_cast<int>(precision), d);
  }
  std::wstring s = buffer;
  if (s.size() > 1 && s[0] == L'-' && s.find_first_of(L"123456789") == std::wstring::npos)
    s.erase(0, 1);  // no "-0.00"
  return MakeStr(s);
}

// (vl-princ-to-string x) (vl-prin1-to-string x)
Value FnPrincToString(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeStr(Print(m, a[0], false));
}
Value FnPrin1ToString(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return MakeStr(Print(m, a[0], true));
}

}  // namespace simlisp
