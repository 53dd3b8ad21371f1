// Field evaluation: %<\AcObjProp Object(%<\_ObjId N>%).Area \f "%lu2%pr1%ct8[f]">%.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

const wchar_t kUnavailable[] = L"####";

// The end of the field that opens at `open` ("%<"): the index just past its matching ">%",
// or npos when it is not closed.
std::size_t FieldEnd(const std::wstring& text, std::size_t open) {
  int depth = 0;
  std::size_t i = open;
  while (i + 1 < text.size()) {
    if (text[i] == L'%' && text[i + 1] == L'<') {
      ++depth;
      i += 2;
    } else if (text[i] == L'>' && text[i + 1] == L'%') {
      --depth;
      i += 2;
      if (depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::wstring::npos;
}

bool StartsWith(const std::wstring& text, std::size_t at, const std::wstring& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// Display code of a numeric field: units (%lu), precision (%pr), conversion factor (%ct8[f]).
struct NumberFormat {
  int precision = 4;
  double factor = 1.0;
};

NumberFormat ParseFormat(const std::wstring& code) {
  NumberFormat format;
  std::size_t pr = code.find(L"%pr");
  if (pr != std::wstring::npos) {
    format.precision = static_cast<int>(std::wcstol(code.c_str() + pr + 3, nullptr, 10));
    if (format.precision < 0) format.precision = 0;
    if (format.precision > 8) format.precision = 8;
  }
  std::size_t ct = code.find(L"%ct8[");
  if (ct != std::wstring::npos) {
    format.factor = std::wcstod(code.c_str() + ct + 5, nullptr);
  }
  return format;
}

// Rounds to the precision with halves away from zero; a value within rounding noise of a
// half counts as the half, so 2.25 m² computed as 2.2499999999999996 still shows 2.3.
std::wstring FormatNumber(double value, const NumberFormat& format) {
  double scale = std::pow(10.0, format.precision);
  double scaled = value * format.factor * scale;
  double floorValue = std::floor(scaled);
  double fraction = scaled - floorValue;
  double noise = std::max(1e-12, std::fabs(scaled) * 1e-13);
  double rounded;
  if (std::fabs(fraction - 0.5) <= noise) rounded = scaled < 0 ? floorValue : floorValue + 1;
  else rounded = std::round(scaled);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", format.precision, rounded / scale);
  if (std::string(buffer).find_first_not_of("-0.") == std::string::npos && buffer[0] == '-') {
    return FromUtf8(buffer + 1);  // no "-0.0"
  }
  return FromUtf8(buffer);
}

// The value of one field's inner text (between "%<" and ">%"), or "####".
std::wstring EvaluateField(const Sim& sim, const std::wstring& body) {
  const std::wstring objProp = L"\\AcObjProp";
  if (!StartsWith(body, 0, objProp)) return kUnavailable;
  std::size_t at = objProp.size();
  while (at < body.size() && body[at] == L' ') ++at;
  const std::wstring object = L"Object(";
  if (!StartsWith(body, at, object)) return kUnavailable;
  at += object.size();
  const std::wstring idField = L"%<\\_ObjId ";
  if (!StartsWith(body, at, idField)) return kUnavailable;
  std::size_t idEnd = FieldEnd(body, at);
  if (idEnd == std::wstring::npos) return kUnavailable;
  std::wstring idText = body.substr(at + idField.size(), idEnd - 2 - (at + idField.size()));
  wchar_t* parsedEnd = nullptr;
  long long id = std::wcstoll(idText.c_str(), &parsedEnd, 10);
  if (idText.empty() || parsedEnd == nullptr || *parsedEnd != L'\0') return kUnavailable;
  at = idEnd;
  if (!StartsWith(body, at, L").")) return kUnavailable;
  at += 2;
  std::size_t propertyEnd = body.find_first_of(L" \\", at);
  if (propertyEnd == std::wstring::npos) propertyEnd = body.size();
  std::wstring property = body.substr(at, propertyEnd - at);
  std::wstring code;
  std::size_t formatAt = body.find(L"\\f \"", propertyEnd);
  if (formatAt != std::wstring::npos) {
    std::size_t codeStart = formatAt + 4;
    std::size_t codeEnd = body.find(L'"', codeStart);
    if (codeEnd == std::wstring::npos) return kUnavailable;
    code = body.substr(codeStart, codeEnd - codeStart);
  }
  const Entity* entity = FindEntityById(sim, id);
  if (entity == nullptr || entity->erased) return kUnavailable;
  if (EqualsNoCase(property, L"Area") && IsPolyline(entity->type)) {
    return FormatNumber(PolylineArea(*entity), ParseFormat(code));
  }
  return kUnavailable;
}

}  // namespace

std::wstring EvaluateFields(const Sim& sim, const std::wstring& raw) {
  std::wstring shown;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] == L'%' && i + 1 < raw.size() && raw[i + 1] == L'<') {
      std::size_t end = FieldEnd(raw, i);
      if (end == std::wstring::npos) {  // an unclosed field stays as typed
        shown += raw.substr(i);
        break;
      }
      shown += EvaluateField(sim, raw.substr(i + 2, end - 2 - (i + 2)));
      i = end;
    } else {
      shown += raw[i++];
    }
  }
  return shown;
}

void SetMLeaderText(Sim& sim, Entity& leader, const std::wstring& raw) {
  leader.textRaw = raw;
  leader.textShown = EvaluateFields(sim, raw);
}

void Regen(Sim& sim) {
  for (Entity& entity : sim.entities) {
    if (entity.type == EntityType::MLeader) entity.textShown = EvaluateFields(sim, entity.textRaw);
  }
}

}  // namespace simcad
