// The machine-readable state file (JSON) and the transcript text.
#include <cstdio>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

std::string JsonString(const std::wstring& text) {
  std::string utf8 = ToUtf8(text);
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonPoint(const Point3& p) {
  return "[" + RealText(p.x) + "," + RealText(p.y) + "," + RealText(p.z) + "]";
}

std::string TypeName(EntityType type) { return ToUtf8(DxfName(type)); }

}  // namespace

std::string StateJson(const Sim& sim) {
  std::string out = "{\n  \"layers\": [";
  for (std::size_t i = 0; i < sim.layers.size(); ++i) {
    out += (i ? ",\n    " : "\n    ");
    const Layer& layer = sim.layers[i];
    out += "{\"name\": " + JsonString(layer.name) + ", \"color\": " + std::to_string(layer.color) +
           ", \"on\": " + (layer.on ? "true" : "false") + ", \"frozen\": " +
           (layer.frozen ? "true" : "false") + ", \"locked\": " + (layer.locked ? "true" : "false") +
           "}";
  }
  out += "\n  ],\n  \"entities\": [";
  for (std::size_t i = 0; i < sim.entities.size(); ++i) {
    const Entity& e = sim.entities[i];
    out += (i ? ",\n    " : "\n    ");
    out += "{\"handle\": " + JsonString(e.handle) + ", \"id\": " + std::to_string(e.id) +
           ", \"type\": \"" + TypeName(e.type) + "\", \"objectName\": " +
           JsonString(ObjectName(e.type)) + ", \"layer\": " + JsonString(e.layer) +
           ", \"color\": " + std::to_string(e.color) + ", \"linetype\": " +
           JsonString(e.linetype) + ", \"lineweight\": " + std::to_string(e.lineweight) +
           ", \"erased\": " + (e.erased ? "true" : "false");
    if (e.paperSpace) out += ", \"space\": \"paper\"";
    switch (e.type) {
      case EntityType::LwPolyline:
      case EntityType::Polyline2d: {
        out += ", \"closed\": " + std::string(e.closed ? "true" : "false") +
               ", \"elevation\": " + RealText(e.elevation) + ", \"vertices\": [";
        for (std::size_t k = 0; k < e.vertices.size(); ++k) {
          out += (k ? "," : "") + std::string("[") + RealText(e.vertices[k].x) + "," +
                 RealText(e.vertices[k].y) + "]";
        }
        out += "], \"area\": " + RealText(PolylineArea(e));
        break;
      }
      case EntityType::Line:
        out += ", \"start\": " + JsonPoint(e.start) + ", \"end\": " + JsonPoint(e.end);
        break;
      case EntityType::MLeader:
        out += ", \"arrowhead\": " + JsonPoint(e.arrowhead) + ", \"landing\": " +
               JsonPoint(e.landing) + ", \"textRaw\": " + JsonString(e.textRaw) +
               ", \"textEvaluated\": " + JsonString(e.textShown) +
               ", \"scaleFactor\": " + RealText(e.scaleFactor) +
               ", \"textHeight\": " + RealText(e.textHeight) +
               ", \"doglegLength\": " + RealText(e.doglegLength) +
               ", \"textLeftAttachmentType\": " + std::to_string(e.textLeftAttachment) +
               ", \"textRightAttachmentType\": " + std::to_string(e.textRightAttachment) +
               ", \"contentType\": " + std::to_string(e.contentType);
        if (!e.leaderVertices.empty()) {
          out += ", \"leaderVertices\": [";
          for (std::size_t k = 0; k < e.leaderVertices.size(); ++k)
            out += (k ? "," : "") + JsonPoint(e.leaderVertices[k]);
          out += "]";
        }
        break;
      case EntityType::Text:
      case EntityType::MText:
        out += ", \"insertionPoint\": " + JsonPoint(e.insertion) + ", \"height\": " +
               RealText(e.height) + ", \"textString\": " + JsonString(e.textRaw);
        break;
    }
    out += "}";
  }
  out += "\n  ],\n  \"sysvars\": {";
  bool first = true;
  for (const auto& entry : sim.sysvars) {
    out += (first ? "\n    " : ",\n    ");
    first = false;
    const SysVar& v = entry.second;
    std::string value;
    switch (v.type) {
      case SysVar::Type::Short:
      case SysVar::Type::Long: value = std::to_string(v.integer); break;
      case SysVar::Type::Real: value = RealText(v.real); break;
      case SysVar::Type::String: value = JsonString(v.text); break;
      case SysVar::Type::Point: value = JsonPoint(v.point); break;
    }
    out += JsonString(entry.first) + ": " + value;
  }
  out += "\n  },\n  \"undo\": {\"groups\": [";
  for (std::size_t i = 0; i < sim.undo.groups.size(); ++i) {
    out += (i ? ", " : "") + JsonString(sim.undo.groups[i].name);
  }
  out += "], \"open\": " + std::to_string(sim.undo.depth) +
         ", \"marks\": " + std::to_string(sim.undo.marks) + "}";
  out += ",\n  \"commandLine\": {\"prompt\": " + JsonString(CurrentPrompt(sim)) +
         ", \"commandActive\": " + (IsCommandActive(sim) ? "true" : "false") +
         ", \"queuedText\": " + JsonString(sim.queuedText) +
         ", \"lastCommand\": " + JsonString(sim.lastCommand) + "}\n}\n";
  return out;
}

std::string TranscriptText(const Sim& sim) {
  std::string out;
  for (const std::wstring& line : sim.transcript) out += ToUtf8(line) + "\n";
  return out;
}

}  // namespace simcad
