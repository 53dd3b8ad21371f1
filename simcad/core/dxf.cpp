// DXF in and out: the LAYER table with colours, LWPOLYLINE, 2D POLYLINE (with its VERTEX and
// SEQEND entities), LINE, MULTILEADER and TEXT entities.
// Output is AutoCAD 2007 format (UTF-8 text) with the sections a reader needs.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

struct Group {
  int code = 0;
  std::string value;
};

std::string Trim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Splits DXF text into code/value pairs; false when a code line is not a number.
bool ReadGroups(const std::string& text, std::vector<Group>* groups, std::wstring* error) {
  std::size_t at = 0;
  std::size_t lineNumber = 0;
  auto nextLine = [&](std::string* line) {
    if (at >= text.size()) return false;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    *line = text.substr(at, end - at);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    at = end + 1;
    ++lineNumber;
    return true;
  };
  std::string codeLine, valueLine;
  while (nextLine(&codeLine)) {
    std::string code = Trim(codeLine);
    if (code.empty() && at >= text.size()) break;
    char* end = nullptr;
    long value = std::strtol(code.c_str(), &end, 10);
    if (code.empty() || *end != '\0') {
      if (error) *error = L"not a DXF group code at line " + std::to_wstring(lineNumber);
      return false;
    }
    if (!nextLine(&valueLine)) {
      if (error) *error = L"DXF ends inside a group at line " + std::to_wstring(lineNumber);
      return false;
    }
    // Values keep inner blanks (layer names, texts); string values lose only the line end.
    groups->push_back(Group{static_cast<int>(value), valueLine});
  }
  return true;
}

double Real(const Group& g) { return std::strtod(Trim(g.value).c_str(), nullptr); }
long Integer(const Group& g) { return std::strtol(Trim(g.value).c_str(), nullptr, 10); }
std::wstring Text(const Group& g) { return FromUtf8(g.value); }

// MText content as plain text: \P is a line break, \\ \{ \} are the characters, braces group.
std::wstring PlainMText(const std::wstring& content) {
  std::wstring plain;
  for (std::size_t i = 0; i < content.size(); ++i) {
    wchar_t c = content[i];
    if (c == L'\\' && i + 1 < content.size()) {
      wchar_t next = content[i + 1];
      if (next == L'P') { plain += L'\n'; ++i; continue; }
      if (next == L'\\' || next == L'{' || next == L'}') { plain += next; ++i; continue; }
    }
    if (c == L'{' || c == L'}') continue;
    plain += c;
  }
  return plain;
}

// The entity's common groups: handle, layer, colour, linetype, lineweight.
void ReadCommon(const Group& g, Entity* entity) {
  switch (g.code) {
    case 5: entity->handle = FromUtf8(Trim(g.value)); break;
    case 8: entity->layer = Text(g); break;
    case 62: entity->color = static_cast<int>(Integer(g)); break;
    case 6: entity->linetype = UpperAscii(Text(g)); break;
    case 370: entity->lineweight = static_cast<int>(Integer(g)); break;
    case 67: entity->paperSpace = Integer(g) != 0; break;
    default: break;
  }
}

void ReadPolyline(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
                  Entity* entity) {
  entity->type = EntityType::LwPolyline;
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    ReadCommon(g, entity);
    if (g.code == 70) entity->closed = (Integer(g) & 1) != 0;
    if (g.code == 38) entity->elevation = Real(g);
    if (g.code == 10) entity->vertices.push_back(Point2{Real(g), 0});
    if (g.code == 20 && !entity->vertices.empty()) entity->vertices.back().y = Real(g);
  }
}

// POLYLINE flags of the kinds that are no 2D polyline: 3D polyline, polygon mesh, polyface mesh.
constexpr long kNot2dPolylineFlags = 8 | 16 | 64;

// An old-format 2D polyline: its header from [begin, end), then the VERTEX entities that
// follow up to SEQEND. Returns the index after the last group read; `*is2d` false for a 3D
// polyline or a mesh (read past all the same).
std::size_t ReadOldPolyline(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
                            Entity* entity, bool* is2d) {
  entity->type = EntityType::Polyline2d;
  long flags = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    ReadCommon(g, entity);
    if (g.code == 70) flags = Integer(g);
    if (g.code == 30) entity->elevation = Real(g);
  }
  entity->closed = (flags & 1) != 0;
  *is2d = (flags & kNot2dPolylineFlags) == 0;
  std::size_t at = end;
  while (at < groups.size() && groups[at].code == 0) {
    std::string kind = Trim(groups[at].value);
    if (kind != "VERTEX" && kind != "SEQEND") break;
    std::size_t next = at + 1;
    while (next < groups.size() && groups[next].code != 0) ++next;
    if (kind == "SEQEND") return next;
    Point2 vertex;
    for (std::size_t i = at + 1; i < next; ++i) {
      if (groups[i].code == 10) vertex.x = Real(groups[i]);
      if (groups[i].code == 20) vertex.y = Real(groups[i]);
    }
    entity->vertices.push_back(vertex);
    at = next;
  }
  return at;
}

void ReadLine(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
              Entity* entity) {
  entity->type = EntityType::Line;
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    ReadCommon(g, entity);
    switch (g.code) {
      case 10: entity->start.x = Real(g); break;
      case 20: entity->start.y = Real(g); break;
      case 30: entity->start.z = Real(g); break;
      case 11: entity->end.x = Real(g); break;
      case 21: entity->end.y = Real(g); break;
      case 31: entity->end.z = Real(g); break;
      default: break;
    }
  }
}

// A multileader: text and points from its context data, its own properties after it.
void ReadMLeader(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
                 Entity* entity) {
  entity->type = EntityType::MLeader;
  enum { kOutside, kContext, kLeader, kLeaderLine } where = kOutside;
  bool afterContext = false;
  int lineVertices = 0;  // 10 groups read in the leader line
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    std::string marker = Trim(g.value);
    if (g.code == 300 && marker == "CONTEXT_DATA{") { where = kContext; continue; }
    if (g.code == 302 && marker == "LEADER{") { where = kLeader; continue; }
    if (g.code == 304 && marker == "LEADER_LINE{") { where = kLeaderLine; continue; }
    if (g.code == 305 && where == kLeaderLine) { where = kLeader; continue; }
    if (g.code == 303 && where == kLeader) { where = kContext; continue; }
    if (g.code == 301 && where == kContext) { where = kOutside; afterContext = true; continue; }
    switch (where) {
      case kOutside:
        if (!afterContext) {
          ReadCommon(g, entity);
          break;
        }
        if (g.code == 41) entity->doglegLength = Real(g);
        if (g.code == 45) entity->scaleFactor = Real(g);
        if (g.code == 173) entity->textLeftAttachment = static_cast<int>(Integer(g));
        if (g.code == 95) entity->textRightAttachment = static_cast<int>(Integer(g));
        if (g.code == 172) entity->contentType = static_cast<int>(Integer(g));
        break;
      case kContext:
        if (g.code == 41) entity->textHeight = Real(g);
        if (g.code == 304) entity->textRaw = PlainMText(Text(g));
        break;
      case kLeader:
        if (g.code == 10) entity->landing.x = Real(g);
        if (g.code == 20) entity->landing.y = Real(g);
        if (g.code == 30) entity->landing.z = Real(g);
        break;
      case kLeaderLine:
        // The first vertex is the arrowhead; any later ones lie between it and the landing.
        if (g.code == 10) {
          if (lineVertices++ > 0) entity->leaderVertices.push_back(Point3{});
        }
        {
          Point3& vertex = lineVertices > 1 ? entity->leaderVertices.back() : entity->arrowhead;
          if (g.code == 10) vertex.x = Real(g);
          if (g.code == 20) vertex.y = Real(g);
          if (g.code == 30) vertex.z = Real(g);
        }
        break;
    }
  }
  entity->textShown = entity->textRaw;
}

// A TEXT value as plain text: \U+XXXX (how files before AutoCAD 2007 carry characters outside
// their code page) and the %%d %%p %%c %%% control codes become their characters.
std::wstring PlainTextValue(const std::wstring& value) {
  std::wstring plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.compare(i, 3, L"\\U+") == 0 && i + 7 <= value.size()) {
      std::wstring hex = value.substr(i + 3, 4);
      wchar_t* end = nullptr;
      unsigned long code = std::wcstoul(hex.c_str(), &end, 16);
      if (end == hex.c_str() + 4) {
        plain += static_cast<wchar_t>(code);
        i += 6;
        continue;
      }
    }
    if (value.compare(i, 2, L"%%") == 0 && i + 2 < value.size()) {
      wchar_t code = value[i + 2];
      const wchar_t* shown = nullptr;
      if (code == L'd' || code == L'D') shown = L"\u00B0";
      if (code == L'p' || code == L'P') shown = L"\u00B1";
      if (code == L'c' || code == L'C') shown = L"\u2300";
      if (code == L'%') shown = L"%";
      if (shown) {
        plain += shown;
        i += 2;
        continue;
      }
    }
    plain += value[i];
  }
  return plain;
}

// A TEXT entity: where it is placed (the second alignment point unless it is left on the
// baseline), its height, rotation, justification and string.
void ReadText(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
              Entity* text) {
  text->type = EntityType::Text;
  Point3 first, second;
  bool hasSecond = false;
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    ReadCommon(g, text);
    switch (g.code) {
      case 1: text->textRaw = PlainTextValue(Text(g)); break;
      case 10: first.x = Real(g); break;
      case 20: first.y = Real(g); break;
      case 30: first.z = Real(g); break;
      case 11: second.x = Real(g); hasSecond = true; break;
      case 21: second.y = Real(g); break;
      case 31: second.z = Real(g); break;
      case 40: text->height = Real(g); break;
      case 50: text->rotation = Real(g); break;
      case 72: text->horizontal = static_cast<int>(Integer(g)); break;
      case 73: text->vertical = static_cast<int>(Integer(g)); break;
      default: break;
    }
  }
  bool aligned = text->horizontal != 0 || text->vertical != 0;
  text->insertion = aligned && hasSecond ? second : first;
  text->textShown = text->textRaw;
}

// An MTEXT entity: its content as written (formatting codes kept; groups 3 carry the
// chunks before the last, group 1), attachment point, height, width, rotation.
void ReadMText(const std::vector<Group>& groups, std::size_t begin, std::size_t end,
               Entity* text) {
  text->type = EntityType::MText;
  std::wstring chunks, last;
  bool hasDirection = false;
  double dx = 1, dy = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Group& g = groups[i];
    ReadCommon(g, text);
    switch (g.code) {
      case 1: last = Text(g); break;
      case 3: chunks += Text(g); break;
      case 10: text->insertion.x = Real(g); break;
      case 20: text->insertion.y = Real(g); break;
      case 30: text->insertion.z = Real(g); break;
      case 11: dx = Real(g); hasDirection = true; break;
      case 21: dy = Real(g); break;
      case 40: text->height = Real(g); break;
      case 41: text->boxWidth = Real(g); break;
      case 50: text->rotation = Real(g); break;
      case 71: text->attachment = static_cast<int>(Integer(g)); break;
      default: break;
    }
  }
  // The x-axis direction, when given, takes the place of the rotation.
  if (hasDirection && (dx != 0 || dy != 0)) text->rotation = std::atan2(dy, dx) * 180 / 3.14159265358979323846;
  text->textRaw = chunks + last;
  text->textShown = PlainMText(text->textRaw);  // as the window shows it
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

struct DxfWriter {
  std::ostringstream out;
  void Put(int code, const std::string& value) { out << code << "\n" << value << "\n"; }
  void Put(int code, const std::wstring& value) { Put(code, ToUtf8(value)); }
  void Put(int code, const char* value) { Put(code, std::string(value)); }
  void Put(int code, long value) { Put(code, std::to_string(value)); }
  void Put(int code, int value) { Put(code, std::to_string(value)); }
  void PutReal(int code, double value) { Put(code, RealText(value)); }
  void PutPoint(int code, const Point3& p) {
    PutReal(code, p.x);
    PutReal(code + 10, p.y);
    PutReal(code + 20, p.z);
  }
};

// MText content for a plain text: backslash and braces escaped, line feeds as \P.
std::wstring MTextContent(const std::wstring& text) {
  std::wstring content;
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'{' || c == L'}') content += L'\\';
    if (c == L'\n') { content += L"\\P"; continue; }
    if (c == L'\r') continue;
    content += c;
  }
  return content;
}

// Handles of the styles a multileader names; no such objects are written, readers accept that.
struct StyleHandles {
  std::wstring textStyle;
  std::wstring mleaderStyle;
};

void WriteCommon(DxfWriter& w, const Entity& e) {
  w.Put(5, e.handle);
  w.Put(100, "AcDbEntity");
  if (e.paperSpace) w.Put(67, 1);
  w.Put(8, e.layer);
  if (e.color != kColorByLayer) w.Put(62, e.color);
  if (!EqualsNoCase(e.linetype, L"BYLAYER")) w.Put(6, e.linetype);
  if (e.lineweight != -1) w.Put(370, e.lineweight);
}

void WriteMLeader(DxfWriter& w, const Entity& e, const StyleHandles& styles) {
  w.Put(100, "AcDbMLeader");
  w.Put(270, 2);
  w.Put(300, "CONTEXT_DATA{");
  w.PutReal(40, e.scaleFactor);
  w.PutPoint(10, e.landing);           // content base point
  w.PutReal(41, e.textHeight);
  w.PutReal(140, 4.0);                 // arrowhead size
  w.PutReal(145, 2.0);                 // landing gap
  w.Put(174, 1);
  w.Put(175, 1);
  w.Put(176, 0);
  w.Put(177, 0);
  w.Put(290, e.contentType == 2 ? 1 : 0);  // has text
  w.Put(304, MTextContent(e.textShown));
  w.PutPoint(11, Point3{0, 0, 1});     // text normal
  w.Put(340, styles.textStyle);
  w.PutPoint(12, e.landing);           // text location
  w.PutPoint(13, Point3{1, 0, 0});     // text direction
  w.PutReal(42, 0.0);
  w.PutReal(43, 0.0);
  w.PutReal(44, 0.0);
  w.PutReal(45, 1.0);
  w.Put(170, 1);
  w.Put(90, -1056964608);              // text colour ByBlock
  w.Put(171, 1);
  w.Put(172, 1);
  w.Put(91, -939524096);
  w.PutReal(141, 1.5);
  w.Put(92, 0);
  w.Put(291, 0);
  w.Put(292, 0);
  w.Put(173, 0);
  w.Put(293, 0);
  w.PutReal(142, 0.0);
  w.PutReal(143, 0.0);
  w.Put(294, 0);
  w.Put(296, 0);                       // no block content
  w.PutPoint(110, Point3{0, 0, 0});    // plane origin
  w.PutPoint(111, Point3{1, 0, 0});
  w.PutPoint(112, Point3{0, 1, 0});
  w.Put(297, 0);
  w.Put(302, "LEADER{");
  w.Put(290, 1);
  w.Put(291, 1);
  w.PutPoint(10, e.landing);           // last leader line point
  double direction = e.landing.x >= e.arrowhead.x ? 1.0 : -1.0;
  w.PutPoint(11, Point3{direction, 0, 0});  // dogleg direction
  w.Put(90, 0);
  w.PutReal(40, e.doglegLength);
  w.Put(304, "LEADER_LINE{");
  w.PutPoint(10, e.arrowhead);
  for (const Point3& vertex : e.leaderVertices) w.PutPoint(10, vertex);
  w.Put(91, 0);
  w.Put(305, "}");
  w.Put(271, 0);
  w.Put(303, "}");
  w.Put(272, 9);
  w.Put(273, 9);
  w.Put(301, "}");
  w.Put(340, styles.mleaderStyle);
  w.Put(90, 0);
  w.Put(170, 1);
  w.Put(91, -1056964608);
  w.Put(171, -2);
  w.Put(290, 1);
  w.Put(291, 1);
  w.PutReal(41, e.doglegLength);
  w.PutReal(42, 4.0);
  w.Put(172, e.contentType);           // content: 0 none, 1 block, 2 multiline text
  w.Put(343, styles.textStyle);
  // Attachment types carry the automation (ActiveX) numbering the drawing was given.
  w.Put(173, e.textLeftAttachment);
  w.Put(95, e.textRightAttachment);
  w.Put(174, 1);
  w.Put(175, 0);
  w.Put(92, -1056964608);
  w.Put(292, 0);
  w.Put(93, -1056964608);
  w.PutPoint(10, Point3{1, 1, 1});     // block scale
  w.PutReal(43, 0.0);
  w.Put(176, 0);
  w.Put(293, 0);
  w.Put(294, 0);
  w.Put(178, 0);
  w.Put(179, 1);
  w.PutReal(45, e.scaleFactor);
  w.Put(271, 0);
  w.Put(272, 9);
  w.Put(273, 9);
}

}  // namespace

bool ReadDxfText(Sim& sim, const std::string& utf8, std::wstring* error) {
  std::string text = utf8;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<Group> groups;
  if (!ReadGroups(text, &groups, error)) return false;
  bool sawSection = false;
  std::string section;
  std::wstring currentLayer;  // $CLAYER, applied once the layers are known
  std::size_t i = 0;
  while (i < groups.size()) {
    const Group& g = groups[i];
    if (g.code != 0) {
      ++i;
      continue;
    }
    std::string kind = Trim(g.value);
    std::size_t end = i + 1;
    while (end < groups.size() && groups[end].code != 0) ++end;
    if (kind == "SECTION") {
      sawSection = true;
      section = (i + 1 < end && groups[i + 1].code == 2) ? Trim(groups[i + 1].value) : "";
      // Header variables follow the section name without a group 0 between them.
      for (std::size_t k = i + 1; section == "HEADER" && k + 1 < end; ++k) {
        if (groups[k].code == 9 && Trim(groups[k].value) == "$CLAYER") {
          currentLayer = Text(groups[k + 1]);
        }
        if (groups[k].code == 9 && Trim(groups[k].value) == "$INSUNITS") {
          SetSysVar(sim, L"INSUNITS", IntegerValue(Integer(groups[k + 1])), nullptr);
        }
      }
    } else if (kind == "ENDSEC") {
      section.clear();
    } else if (kind == "EOF") {
      break;
    } else if (section == "TABLES" && kind == "LAYER") {
      std::wstring name;
      long color = 7;
      long flags = 0;
      for (std::size_t k = i + 1; k < end; ++k) {
        if (groups[k].code == 2) name = Text(groups[k]);
        if (groups[k].code == 62) color = Integer(groups[k]);
        if (groups[k].code == 70) flags = Integer(groups[k]);
      }
      if (!name.empty()) {
        if (Layer* layer = AddLayer(sim, name)) {
          // A negative colour: the layer is off. Group 70: bit 1 frozen, bit 4 locked.
          long index = std::labs(color);
          layer->color = (index >= 1 && index <= 255) ? static_cast<int>(index) : 7;
          layer->on = color >= 0;
          layer->frozen = (flags & 1) != 0;
          layer->locked = (flags & 4) != 0;
        }
      }
    } else if (section == "ENTITIES" && (kind == "LWPOLYLINE" || kind == "POLYLINE" ||
                                         kind == "LINE" || kind == "MULTILEADER" ||
                                         kind == "TEXT" || kind == "MTEXT")) {
      Entity entity;
      bool keep = true;
      if (kind == "LWPOLYLINE") ReadPolyline(groups, i + 1, end, &entity);
      else if (kind == "POLYLINE") end = ReadOldPolyline(groups, i + 1, end, &entity, &keep);
      else if (kind == "LINE") ReadLine(groups, i + 1, end, &entity);
      else if (kind == "TEXT") ReadText(groups, i + 1, end, &entity);
      else if (kind == "MTEXT") ReadMText(groups, i + 1, end, &entity);
      else ReadMLeader(groups, i + 1, end, &entity);
      if (!keep) {
        i = end;
        continue;
      }
      // An entity on a layer the table lacks brings the layer, as AutoCAD does.
      if (FindLayer(sim, entity.layer) == nullptr && AddLayer(sim, entity.layer) == nullptr) {
        entity.layer = L"0";
      } else {
        entity.layer = FindLayer(sim, entity.layer)->name;
      }
      AddEntity(sim, entity);
    }
    i = end;
  }
  if (!sawSection) {
    if (error) *error = L"no DXF section found";
    return false;
  }
  if (!currentLayer.empty()) SetSysVar(sim, L"CLAYER", StringValue(currentLayer), nullptr);
  return true;
}

bool ReadDxfFile(Sim& sim, const std::wstring& path, std::wstring* error) {
  std::string data;
  if (!ReadWholeFile(path, &data)) {
    if (error) *error = L"cannot read " + path;
    return false;
  }
  return ReadDxfText(sim, data, error);
}

std::string WriteDxfText(const Sim& sim) {
  DxfWriter w;
  // Table objects take handles above every entity's, so none collides.
  std::uint64_t nextHandle = sim.nextHandle;
  auto newHandle = [&]() { return HandleText(nextHandle++); };
  std::wstring layerTable = newHandle();
  std::vector<std::wstring> layerHandles;
  for (std::size_t i = 0; i < sim.layers.size(); ++i) layerHandles.push_back(newHandle());
  StyleHandles styles{newHandle(), newHandle()};
  // The VERTEX and SEQEND entities of old-format polylines are written with handles of their own.
  std::uint64_t nextSubentityHandle = nextHandle;
  for (const Entity& e : sim.entities) {
    if (!e.erased && e.type == EntityType::Polyline2d) nextHandle += e.vertices.size() + 1;
  }

  w.Put(0, "SECTION");
  w.Put(2, "HEADER");
  w.Put(9, "$ACADVER");
  w.Put(1, "AC1021");
  w.Put(9, "$HANDSEED");
  w.Put(5, HandleText(nextHandle));
  w.Put(9, "$INSUNITS");
  const SysVar* units = GetSysVar(sim, L"INSUNITS");
  w.Put(70, units ? units->integer : 4L);
  w.Put(9, "$CLAYER");
  const SysVar* clayer = GetSysVar(sim, L"CLAYER");
  w.Put(8, clayer ? clayer->text : std::wstring(L"0"));
  w.Put(0, "ENDSEC");

  w.Put(0, "SECTION");
  w.Put(2, "TABLES");
  w.Put(0, "TABLE");
  w.Put(2, "LAYER");
  w.Put(5, layerTable);
  w.Put(330, "0");
  w.Put(100, "AcDbSymbolTable");
  w.Put(70, static_cast<long>(sim.layers.size()));
  for (std::size_t i = 0; i < sim.layers.size(); ++i) {
    const Layer& layer = sim.layers[i];
    w.Put(0, "LAYER");
    w.Put(5, layerHandles[i]);
    w.Put(330, layerTable);
    w.Put(100, "AcDbSymbolTableRecord");
    w.Put(100, "AcDbLayerTableRecord");
    w.Put(2, layer.name);
    w.Put(70, (layer.frozen ? 1 : 0) | (layer.locked ? 4 : 0));
    w.Put(62, layer.on ? layer.color : -layer.color);
    w.Put(6, "Continuous");
  }
  w.Put(0, "ENDTAB");
  w.Put(0, "ENDSEC");

  w.Put(0, "SECTION");
  w.Put(2, "ENTITIES");
  for (const Entity& e : sim.entities) {
    if (e.erased) continue;
    w.Put(0, DxfName(e.type));
    WriteCommon(w, e);
    switch (e.type) {
      case EntityType::LwPolyline:
        w.Put(100, "AcDbPolyline");
        w.Put(90, static_cast<long>(e.vertices.size()));
        w.Put(70, e.closed ? 1 : 0);
        if (e.elevation != 0) w.PutReal(38, e.elevation);
        for (const Point2& v : e.vertices) {
          w.PutReal(10, v.x);
          w.PutReal(20, v.y);
        }
        break;
      case EntityType::Polyline2d: {
        w.Put(100, "AcDb2dPolyline");
        w.Put(66, 1);
        w.PutPoint(10, Point3{0, 0, e.elevation});
        w.Put(70, e.closed ? 1 : 0);
        auto subentity = [&](const char* name) {
          w.Put(0, name);
          w.Put(5, HandleText(nextSubentityHandle++));
          w.Put(330, e.handle);
          w.Put(100, "AcDbEntity");
          w.Put(8, e.layer);
        };
        for (const Point2& v : e.vertices) {
          subentity("VERTEX");
          w.Put(100, "AcDbVertex");
          w.Put(100, "AcDb2dVertex");
          w.PutPoint(10, Point3{v.x, v.y, 0});
          w.Put(70, 0);
        }
        subentity("SEQEND");
        break;
      }
      case EntityType::Line:
        w.Put(100, "AcDbLine");
        w.PutPoint(10, e.start);
        w.PutPoint(11, e.end);
        break;
      case EntityType::MLeader:
        WriteMLeader(w, e, styles);
        break;
      case EntityType::Text:
        w.Put(100, "AcDbText");
        w.PutPoint(10, e.insertion);
        w.PutReal(40, e.height);
        w.Put(1, e.textRaw);
        if (e.rotation != 0) w.PutReal(50, e.rotation);
        if (e.horizontal != 0) w.Put(72, e.horizontal);
        if (e.horizontal != 0 || e.vertical != 0) w.PutPoint(11, e.insertion);
        w.Put(100, "AcDbText");
        if (e.vertical != 0) w.Put(73, e.vertical);
        break;
      case EntityType::MText: {
        w.Put(100, "AcDbMText");
        w.PutPoint(10, e.insertion);
        w.PutReal(40, e.height);
        w.PutReal(41, e.boxWidth);
        w.Put(71, e.attachment);
        w.Put(72, 5);  // drawing direction: by style
        // Content in chunks of 250 characters: groups 3, then the rest in group 1.
        std::wstring rest = e.textRaw;
        while (rest.size() > 250) {
          w.Put(3, rest.substr(0, 250));
          rest.erase(0, 250);
        }
        w.Put(1, rest);
        if (e.rotation != 0) w.PutReal(50, e.rotation);
        break;
      }
    }
  }
  w.Put(0, "ENDSEC");
  w.Put(0, "EOF");
  return w.out.str();
}

}  // namespace simcad
