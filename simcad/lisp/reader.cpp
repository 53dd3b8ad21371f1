// The stand-in CAD's AutoLISP interpreter. The reader: text to forms.
#include "simcad/lisp/lisp_internal.h"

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
// Reader
// =======================================================================================

bool IsBlank(wchar_t ch) { return ch == L' ' || ch == L'\t' || ch == L'\n' || ch == L'\r' || ch == L'\f'; }
bool IsDelimiter(wchar_t ch) {
  return IsBlank(ch) || ch == L'(' || ch == L')' || ch == L'\'' || ch == L'"' || ch == L';';
}

// Skips blanks, ";" line comments and ";| |;" block comments; throws at an open block comment.
std::size_t SkipBlanks(const std::wstring& s, std::size_t i) {
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      ++i;
    } else if (s[i] == L';') {
      if (i + 1 < s.size() && s[i + 1] == L'|') {
        auto end = s.find(L"|;", i + 2);
        if (end == std::wstring::npos) throw LispIncomplete{};
        i = end + 2;
      } else {
        while (i < s.size() && s[i] != L'\n') ++i;
      }
    } else {
      break;
    }
  }
  return i;
}



// A string literal from just after its opening quote; escapes \\ \" \e \n \r \t \nnn.
Value ReadString(Reader& r) {
  std::wstring out;
  const std::wstring& s = r.text;
  while (true) {
    if (r.pos >= s.size()) throw LispIncomplete{};
    wchar_t ch = s[r.pos++];
    if (ch == L'"') break;
    if (ch != L'\\') {
      out += ch;
      continue;
    }
    if (r.pos >= s.size()) throw LispIncomplete{};
    wchar_t e = s[r.pos++];
    if (e >= L'0' && e <= L'7') {
      int code = e - L'0';
      for (int k = 0; k < 2 && r.pos < s.size() && s[r.pos] >= L'0' && s[r.pos] <= L'7'; ++k)
        code = code * 8 + (s[r.pos++] - L'0');
      out += static_cast<wchar_t>(code);
      continue;
    }
    switch (e) {
      case L'n': out += L'\n'; break;
      case L'r': out += L'\r'; break;
      case L't': out += L'\t'; break;
      case L'e': out += static_cast<wchar_t>(27); break;
      default: out += e;  // \\ \" and any other character stand for themselves
    }
  }
  return r.machine ? MakeStr(out) : nullptr;
}

// A number when the token is one: integers that do not fit 32 bits become reals.
bool ParseNumber(const std::wstring& token, Value& out) {
  std::size_t i = 0, n = token.size();
  if (i < n && (token[i] == L'+' || token[i] == L'-')) ++i;
  std::size_t digits = 0;
  while (i < n && std::iswdigit(token[i])) ++i, ++digits;
  if (digits == 0) return false;
  bool isReal = false;
  if (i < n && token[i] == L'.') {
    isReal = true;
    ++i;
    while (i < n && std::iswdigit(token[i])) ++i;
  }
  if (i < n && (token[i] == L'e' || token[i] == L'E')) {
    isReal = true;
    ++i;
    if (i < n && (token[i] == L'+' || token[i] == L'-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && std::iswdigit(token[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  double d = std::wcstod(token.c_str(), nullptr);
  if (!isReal && d >= -2147483648.0 && d <= 2147483647.0) {
    out = MakeInt(static_cast<std::int32_t>(std::wcstoll(token.c_str(), nullptr, 10)));
  } else {
    out = MakeReal(d);
  }
  return true;
}

Value ReadAtom(Reader& r) {
  std::size_t start = r.pos;
  while (r.pos < r.text.size() && !IsDelimiter(r.text[r.pos])) ++r.pos;
  if (!r.machine) return nullptr;
  std::wstring token = r.text.substr(start, r.pos - start);
  Value number;
  if (ParseNumber(token, number)) return number;
  std::wstring upper = Upper(token);
  if (upper == L"NIL") return nullptr;
  return Intern(*r.machine, upper);
}

// A list from just after its opening parenthesis, with an optional dotted tail.
Value ReadList(Reader& r) {
  if (++r.depth > kMaxReadDepth) throw LispTooDeep{};
  Args items;
  Value tail;
  while (true) {
    r.pos = SkipBlanks(r.text, r.pos);
    if (r.pos >= r.text.size()) throw LispIncomplete{};
    if (r.text[r.pos] == L')') {
      ++r.pos;
      break;
    }
    bool lone_dot = r.text[r.pos] == L'.' &&
                    (r.pos + 1 >= r.text.size() || IsDelimiter(r.text[r.pos + 1]));
    if (lone_dot && !items.empty()) {
      ++r.pos;
      tail = ReadForm(r);
      r.pos = SkipBlanks(r.text, r.pos);
      if (r.pos >= r.text.size()) throw LispIncomplete{};
      if (r.text[r.pos] != L')') {
        if (r.machine) Raise(*r.machine, L"invalid dotted pair");
        // scanning only: let the reader proper report it
      } else {
        ++r.pos;
        break;
      }
      continue;
    }
    items.push_back(ReadForm(r));
  }
  --r.depth;
  return r.machine ? ListFrom(items, tail) : nullptr;
}

// One form at r.pos (blanks and comments before it already skipped by the caller or here).
Value ReadForm(Reader& r) {
  r.pos = SkipBlanks(r.text, r.pos);
  if (r.pos >= r.text.size()) throw LispIncomplete{};
  wchar_t ch = r.text[r.pos];
  if (ch == L'(') {
    ++r.pos;
    return ReadList(r);
  }
  if (ch == L')') {
    ++r.pos;
    if (r.machine) Raise(*r.machine, L"extra right paren on input");
    return nullptr;
  }
  if (ch == L'\'') {
    ++r.pos;
    if (++r.depth > kMaxReadDepth) throw LispTooDeep{};
    Value quoted = ReadForm(r);
    --r.depth;
    return r.machine ? Cons(r.machine->quote, Cons(quoted, nullptr)) : nullptr;
  }
  if (ch == L'"') {
    ++r.pos;
    return ReadString(r);
  }
  return ReadAtom(r);
}

}  // namespace simlisp
