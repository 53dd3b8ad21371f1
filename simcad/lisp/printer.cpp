// The stand-in CAD's AutoLISP interpreter. How values print: prin1 and princ forms.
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
// Printer
// =======================================================================================

std::wstring Hex(std::uint64_t n, int width) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%0*llx", width, static_cast<unsigned long long>(n));
  return buffer;
}

// AutoLISP's display of a real: six significant digits, always a decimal point, and a
// three-digit exponent (2147483648 shows as 2.14748e+009).
std::wstring FormatReal(double d) {
  if (std::isnan(d)) return L"1.#QNAN";
  if (std::isinf(d)) return d < 0 ? L"-1.#INF" : L"1.#INF";
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%.6g", d);
  std::wstring s = buffer;
  std::wstring mantissa = s, exponent;
  auto e = s.find(L'e');
  if (e != std::wstring::npos) {
    mantissa = s.substr(0, e);
    std::wstring digits = s.substr(e + 2);
    while (digits.size() < 3) digits = L"0" + digits;
    exponent = s.substr(e, 2) + digits;
  }
  if (mantissa.find(L'.') == std::wstring::npos) mantissa += L".0";
  return mantissa + exponent;
}

std::wstring QuoteString(const std::wstring& s) {
  std::wstring out = L"\"";
  for (wchar_t ch : s) {
    switch (ch) {
      case L'\\': out += L"\\\\"; break;
      case L'"': out += L"\\\""; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      case 27: out += L"\\e"; break;
      default: out += ch;
    }
  }
  return out + L"\"";
}

std::wstring VlaInterfaceName(Machine& m, std::uint64_t id) {
  LispHostValue name;
  if (m.host.getProperty && m.host.getProperty(id, L"OBJECTNAME", name).empty() &&
      name.kind == LispHostValue::Kind::String) {
    if (name.text == L"AcDbPolyline") return L"IAcadLWPolyline";
    if (name.text.rfind(L"AcDb", 0) == 0) return L"IAcad" + name.text.substr(4);
  }
  return L"IAcadObject";
}

// prin1 form when `escape`, princ form otherwise.
std::wstring Print(Machine& m, const Value& v, bool escape) {
  if (!v) return L"nil";
  switch (v->type) {
    case CellType::Int: return std::to_wstring(v->integer);
    case CellType::Real: return FormatReal(v->real);
    case CellType::Str: return escape ? QuoteString(v->text) : v->text;
    case CellType::Sym: return v->text;
    case CellType::Cons: {
      std::wstring out = L"(";
      Value p = v;
      bool first = true;
      for (; IsCons(p); p = p->cdr) {
        if (!first) out += L" ";
        out += Print(m, p->car, escape);
        first = false;
      }
      if (p) out += L" . " + Print(m, p, escape);
      return out + L")";
    }
    case CellType::Subr:
    case CellType::Special: return L"#<SUBR @" + Hex(0, 16) + L" " + v->text + L">";
    case CellType::Usubr: return L"#<USUBR @" + Hex(0, 16) + L" " + v->text + L">";
    case CellType::Ename: return L"<Entity name: " + Hex(v->entity, 1) + L">";
    case CellType::Vla:
      if (v->text == L"APPLICATION") return L"#<VLA-OBJECT IAcadApplication " + Hex(1, 16) + L">";
      if (v->text == L"DOCUMENT") return L"#<VLA-OBJECT IAcadDocument " + Hex(2, 16) + L">";
      if (v->text == L"MODELSPACE") return L"#<VLA-OBJECT IAcadModelSpace " + Hex(3, 16) + L">";
      return L"#<VLA-OBJECT " + VlaInterfaceName(m, v->entity) + L" " + Hex(v->entity, 16) + L">";
    case CellType::Safearray: return L"#<safearray...>";
    case CellType::Variant:
      return L"#<variant " + std::to_wstring(v->vartype) + L" " +
             (v->value && v->value->type == CellType::Safearray ? L"..." : Print(m, v->value, escape)) + L">";
    case CellType::File: return L"#<file \"" + v->text + L"\">";
    case CellType::CatchError: return L"#<%catch-all-apply-error%>";
  }
  return L"";
}

void Output(Machine& m, const std::wstring& text) {
  if (m.host.print) m.host.print(text);
}

}  // namespace simlisp
