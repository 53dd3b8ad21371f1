// System variables: lookup, SETVAR checks, text forms.
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

// UNDOCTL as the undo log stands: bit 1 undo on, bit 8 a group (mark) open.
static long UndoCtlValue(const Sim& sim) {
  if (sim.undoOff) return 0;
  return 1 | (sim.undo.marks > 0 ? 8 : 0);
}

const SysVar* GetSysVar(const Sim& sim, const std::wstring& name) {
  std::wstring key = UpperAscii(name);
  if (key == L"UNDOCTL") {
    auto undoCtl = const_cast<Sim&>(sim).sysvars.find(key);
    if (undoCtl != sim.sysvars.end()) undoCtl->second.integer = UndoCtlValue(sim);
  }
  auto it = sim.sysvars.find(key);
  return it == sim.sysvars.end() ? nullptr : &it->second;
}

SysVar IntegerValue(long value) {
  SysVar v;
  v.type = SysVar::Type::Long;
  v.integer = value;
  return v;
}

SysVar RealValue(double value) {
  SysVar v;
  v.type = SysVar::Type::Real;
  v.real = value;
  return v;
}

SysVar StringValue(const std::wstring& value) {
  SysVar v;
  v.type = SysVar::Type::String;
  v.text = value;
  return v;
}

std::wstring SysVarText(const SysVar& value) {
  switch (value.type) {
    case SysVar::Type::Short:
    case SysVar::Type::Long:
      return std::to_wstring(value.integer);
    case SysVar::Type::Real:
      return FromUtf8(RealText(value.real));
    case SysVar::Type::String:
      return value.text;
    case SysVar::Type::Point:
      return FromUtf8(RealText(value.point.x) + "," + RealText(value.point.y) + "," +
                      RealText(value.point.z));
  }
  return L"";
}

static bool IsIntegerValue(const SysVar& v) {
  return v.type == SysVar::Type::Short || v.type == SysVar::Type::Long;
}

// The lineweights AutoCAD offers, in 1/100 mm, and the three special values.
static bool IsValidLineweight(long value) {
  static const long kWeights[] = {-3, -2, -1, 0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50,
                                  53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
  for (long w : kWeights) {
    if (w == value) return true;
  }
  return false;
}

// A CECOLOR value: BYLAYER, BYBLOCK or an index 1..255; upper-cased into *normal.
static bool IsValidColorText(const std::wstring& text, std::wstring* normal) {
  std::wstring upper = UpperAscii(text);
  if (upper == L"BYLAYER" || upper == L"BYBLOCK") {
    *normal = upper;
    return true;
  }
  if (upper.empty() || upper.size() > 3) return false;
  for (wchar_t c : upper) {
    if (c < L'0' || c > L'9') return false;
  }
  long index = std::wcstol(upper.c_str(), nullptr, 10);
  if (index < 1 || index > 255) return false;
  *normal = std::to_wstring(index);
  return true;
}

bool SetSysVar(Sim& sim, const std::wstring& name, const SysVar& value, std::wstring* error) {
  std::wstring key = UpperAscii(name);
  auto reject = [&]() {
    if (error != nullptr) {
      std::wstring shown = value.type == SysVar::Type::String ? L"\"" + value.text + L"\""
                                                               : SysVarText(value);
      *error = L"AutoCAD variable setting rejected: \"" + key + L"\" " + shown;
    }
    return false;
  };
  auto it = sim.sysvars.find(key);
  if (it == sim.sysvars.end() || it->second.readOnly) return reject();
  SysVar& current = it->second;
  switch (current.type) {
    case SysVar::Type::Short:
    case SysVar::Type::Long: {
      if (!IsIntegerValue(value)) return reject();
      long v = value.integer;
      if (current.type == SysVar::Type::Short && (v < -32768 || v > 32767)) return reject();
      if ((key == L"CMDECHO" || key == L"HIGHLIGHT") && v != 0 && v != 1) return reject();
      if ((key == L"DRAGMODE" || key == L"PLINETYPE") && (v < 0 || v > 2)) return reject();
      if (key == L"CELWEIGHT" && !IsValidLineweight(v)) return reject();
      if (key == L"INSUNITS" && (v < 0 || v > 20)) return reject();
      if (key == L"TILEMODE" && v != 0 && v != 1) return reject();
      current.integer = v;
      return true;
    }
    case SysVar::Type::Real:
      if (IsIntegerValue(value)) current.real = static_cast<double>(value.integer);
      else if (value.type == SysVar::Type::Real && std::isfinite(value.real)) current.real = value.real;
      else return reject();
      return true;
    case SysVar::Type::String: {
      if (value.type != SysVar::Type::String) return reject();
      std::wstring text = value.text;
      if (key == L"CLAYER") {
        const Layer* layer = FindLayer(sim, text);
        if (layer == nullptr || layer->frozen) return reject();  // a frozen layer is never current
        text = layer->name;
      } else if (key == L"MLEADERLAYER") {
        // "" or an existing layer (frozen ones too), taking its spelling.
        if (!text.empty()) {
          const Layer* layer = FindLayer(sim, text);
          if (layer == nullptr) return reject();
          text = layer->name;
        }
      } else if (key == L"CECOLOR") {
        if (!IsValidColorText(value.text, &text)) return reject();
      } else if (key == L"CELTYPE") {
        std::wstring upper = UpperAscii(text);
        if (upper != L"BYLAYER" && upper != L"BYBLOCK" && upper != L"CONTINUOUS") return reject();
      }
      current.text = text;
      return true;
    }
    case SysVar::Type::Point:
      if (value.type != SysVar::Type::Point) return reject();
      current.point = value.point;
      return true;
  }
  return reject();
}

void UpdateCmdActive(Sim& sim) {
  sim.sysvars[L"CMDACTIVE"].integer = CmdActiveValue(sim);
}

}  // namespace simcad
