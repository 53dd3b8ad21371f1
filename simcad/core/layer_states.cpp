// Layer states: on/off, thawed/frozen, unlocked/locked, and what they mean for an entity.
#include "sim.h"
#include "sim_internal.h"

namespace simcad {

bool ParseLayerState(const std::wstring& word, LayerState* state) {
  static const std::pair<const wchar_t*, LayerState> kWords[] = {
      {L"ON", LayerState::On},         {L"OFF", LayerState::Off},
      {L"FREEZE", LayerState::Freeze}, {L"THAW", LayerState::Thaw},
      {L"LOCK", LayerState::Lock},     {L"UNLOCK", LayerState::Unlock}};
  std::wstring upper = UpperAscii(word);
  for (const auto& entry : kWords) {
    if (upper == entry.first) {
      *state = entry.second;
      return true;
    }
  }
  return false;
}

bool SetLayerState(Sim& sim, Layer& layer, LayerState state, std::wstring* error) {
  switch (state) {
    case LayerState::On: layer.on = true; break;
    case LayerState::Off: layer.on = false; break;  // the current layer may be off
    case LayerState::Freeze: {
      const SysVar* current = GetSysVar(sim, L"CLAYER");
      if (current != nullptr && EqualsNoCase(current->text, layer.name)) {
        if (error != nullptr) *error = L"You cannot freeze the active layer";
        return false;
      }
      layer.frozen = true;
      break;
    }
    case LayerState::Thaw: layer.frozen = false; break;
    case LayerState::Lock: layer.locked = true; break;
    case LayerState::Unlock: layer.locked = false; break;
  }
  return true;
}

bool IsLayerShown(const Layer& layer) { return layer.on && !layer.frozen; }

bool IsEntityShown(const Sim& sim, const Entity& entity) {
  const Layer* layer = FindLayer(sim, entity.layer);
  return layer == nullptr || IsLayerShown(*layer);
}

bool IsOnLockedLayer(const Sim& sim, const Entity& entity) {
  const Layer* layer = FindLayer(sim, entity.layer);
  return layer != nullptr && layer->locked;
}

std::wstring LayerStateText(const Layer& layer) {
  return std::wstring(layer.on ? L"on" : L"off") + (layer.frozen ? L", frozen" : L", thawed") +
         (layer.locked ? L", locked" : L", unlocked") + L", color " + std::to_wstring(layer.color);
}

}  // namespace simcad
