// The drawing: layers, entities, handles and ids, the transcript, text and file helpers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

std::wstring UpperAscii(const std::wstring& text) {
  std::wstring upper = text;
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return upper;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return UpperAscii(a) == UpperAscii(b);
}

std::string RealText(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[400];
  if (std::fabs(value) < 1e15) {
    // Fixed notation with the fewest decimals that read back exactly.
    for (int decimals = 0; decimals <= 17; ++decimals) {
      std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
      if (std::strtod(buffer, nullptr) == value) {
        if (std::string(buffer) == "-0") return "0";
        return buffer;
      }
    }
  }
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

void InitSim(Sim& sim) {
  sim = Sim{};
  Layer zero;
  zero.name = L"0";
  zero.id = sim.nextLayerId++;
  sim.layers.push_back(zero);
  auto setShort = [&](const wchar_t* name, long value, bool readOnly = false) {
    SysVar v;
    v.type = SysVar::Type::Short;
    v.integer = value;
    v.readOnly = readOnly;
    sim.sysvars[name] = v;
  };
  auto setString = [&](const wchar_t* name, const wchar_t* value, bool readOnly = false) {
    SysVar v;
    v.type = SysVar::Type::String;
    v.text = value;
    v.readOnly = readOnly;
    sim.sysvars[name] = v;
  };
  setShort(L"CMDACTIVE", 0, true);
  setString(L"CECOLOR", L"BYLAYER");
  setString(L"CELTYPE", L"BYLAYER");
  setShort(L"CELWEIGHT", -1);
  setString(L"CLAYER", L"0");
  setString(L"MLEADERLAYER", L"");  // "": new multileaders go on CLAYER
  setShort(L"CMDECHO", 1);
  setShort(L"HIGHLIGHT", 1);
  setShort(L"DRAGMODE", 2);
  setShort(L"PLINETYPE", 2);
  setShort(L"FIELDEVAL", 31);
  setShort(L"FILEDIA", 1);
  setShort(L"CMDDIA", 1);
  setShort(L"LUNITS", 2);
  setShort(L"LUPREC", 4);
  setShort(L"OSMODE", 0);
  setShort(L"INSUNITS", 4);  // millimetres; a drawing's $INSUNITS replaces it
  setString(L"ACADVER", L"24.1s (simcad)", true);
  setString(L"DWGNAME", L"Drawing1.dwg", true);
  setString(L"DWGPREFIX", L"", true);
  setShort(L"UNDOCTL", 1, true);  // follows the undo log (see GetSysVar)
  setShort(L"TILEMODE", 1);       // 1 the Model tab, 0 a layout
  SysVar elevation;
  elevation.type = SysVar::Type::Real;
  sim.sysvars[L"ELEVATION"] = elevation;
}

void Transcribe(Sim& sim, const std::wstring& line) {
  sim.transcript.push_back(line);
  if (sim.onTranscript) sim.onTranscript(line);
}

// ---------------------------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------------------------

Layer* FindLayer(Sim& sim, const std::wstring& name) {
  for (Layer& layer : sim.layers) {
    if (EqualsNoCase(layer.name, name)) return &layer;
  }
  return nullptr;
}

const Layer* FindLayer(const Sim& sim, const std::wstring& name) {
  return FindLayer(const_cast<Sim&>(sim), name);
}

bool IsValidLayerName(const std::wstring& name) {
  if (name.empty() || name.size() > 255) return false;
  for (wchar_t c : name) {
    if (c < 32 || std::wstring(L"<>/\\\":;?*|,=`").find(c) != std::wstring::npos) return false;
  }
  return true;
}

Layer* AddLayer(Sim& sim, const std::wstring& name) {
  if (!IsValidLayerName(name)) return nullptr;
  if (Layer* existing = FindLayer(sim, name)) return existing;
  Layer layer;
  layer.name = name;
  layer.id = sim.nextLayerId++;
  sim.layers.push_back(layer);
  return &sim.layers.back();
}

Layer* FindLayerById(Sim& sim, std::int64_t id) {
  for (Layer& layer : sim.layers) {
    if (layer.id == id) return &layer;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entities
// ---------------------------------------------------------------------------------------------

std::wstring HandleText(std::uint64_t value) {
  const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

static bool ParseHandle(const std::wstring& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  std::uint64_t result = 0;
  for (wchar_t c : text) {
    int digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else return false;
    result = result * 16 + static_cast<std::uint64_t>(digit);
  }
  *value = result;
  return true;
}

std::int64_t AddEntity(Sim& sim, Entity entity) {
  std::uint64_t kept = 0;
  bool keep = ParseHandle(entity.handle, &kept) && kept != 0 &&
              FindEntityByHandle(sim, entity.handle) == nullptr;
  if (keep) {
    entity.handle = HandleText(kept);
    if (kept >= sim.nextHandle) sim.nextHandle = kept + 1;
  } else {
    entity.handle = HandleText(sim.nextHandle++);
  }
  if (sim.nextId == 0) ++sim.nextId;  // 0 means "no entity" to callers
  entity.id = sim.nextId++;
  sim.entities.push_back(entity);
  return entity.id;
}

// An entity with the current layer, colour, linetype and lineweight.
static Entity CurrentPropertiesEntity(const Sim& sim, EntityType type) {
  Entity entity;
  entity.type = type;
  if (const SysVar* layer = GetSysVar(sim, L"CLAYER")) entity.layer = layer->text;
  if (const SysVar* color = GetSysVar(sim, L"CECOLOR")) {
    std::wstring text = UpperAscii(color->text);
    if (text == L"BYLAYER") entity.color = kColorByLayer;
    else if (text == L"BYBLOCK") entity.color = kColorByBlock;
    else entity.color = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
  }
  if (const SysVar* linetype = GetSysVar(sim, L"CELTYPE")) entity.linetype = linetype->text;
  if (const SysVar* weight = GetSysVar(sim, L"CELWEIGHT")) {
    entity.lineweight = static_cast<int>(weight->integer);
  }
  return entity;
}

std::int64_t AddLineEntity(Sim& sim, const Point3& start, const Point3& end) {
  Entity line = CurrentPropertiesEntity(sim, EntityType::Line);
  line.start = start;
  line.end = end;
  return AddEntity(sim, line);
}

std::int64_t AddPolylineEntity(Sim& sim, const std::vector<Point2>& vertices, bool closed,
                               double elevation, EntityType type) {
  Entity polyline = CurrentPropertiesEntity(sim, IsPolyline(type) ? type : EntityType::LwPolyline);
  polyline.vertices = vertices;
  polyline.closed = closed;
  polyline.elevation = elevation;
  return AddEntity(sim, polyline);
}

std::wstring NewMLeaderLayer(const Sim& sim) {
  const SysVar* named = GetSysVar(sim, L"MLEADERLAYER");
  if (named != nullptr && !named->text.empty()) {
    if (const Layer* layer = FindLayer(sim, named->text)) return layer->name;
  }
  const SysVar* current = GetSysVar(sim, L"CLAYER");
  return current != nullptr ? current->text : L"0";
}

std::int64_t AddMLeaderFromPoints(Sim& sim, const std::vector<Point3>& points) {
  if (points.size() < 2) return 0;
  Entity leader = CurrentPropertiesEntity(sim, EntityType::MLeader);
  leader.layer = NewMLeaderLayer(sim);
  leader.arrowhead = points.front();
  leader.landing = points.back();
  leader.leaderVertices.assign(points.begin() + 1, points.end() - 1);
  leader.contentType = sim.mleaderStyle.contentType;
  return AddEntity(sim, leader);
}

bool SetMLeaderStyleSetting(Sim& sim, const std::wstring& setting, const std::wstring& value,
                            std::wstring* error) {
  std::wstring key = UpperAscii(setting), word = UpperAscii(value);
  MLeaderStyleSettings& style = sim.mleaderStyle;
  if (key == L"ORDER") {
    if (word == L"ARROWHEAD") style.order = MLeaderStyleSettings::Order::ArrowheadFirst;
    else if (word == L"LANDING") style.order = MLeaderStyleSettings::Order::LandingFirst;
    else if (word == L"CONTENT") style.order = MLeaderStyleSettings::Order::ContentFirst;
    else return *error = L"order is arrowhead, landing or content", false;
  } else if (key == L"POINTS") {
    wchar_t* end = nullptr;
    long points = std::wcstol(value.c_str(), &end, 10);
    if (value.empty() || *end != L'\0' || points < 2 || points > 99)
      return *error = L"points is a whole number from 2 to 99", false;
    style.maxPoints = static_cast<int>(points);
  } else if (key == L"CONTENT") {
    if (word == L"MTEXT") style.contentType = 2;
    else if (word == L"BLOCK") style.contentType = 1;
    else if (word == L"NONE") style.contentType = 0;
    else return *error = L"content is mtext, block or none", false;
  } else {
    return *error = L"the style settings are order, points and content", false;
  }
  return true;
}

std::int64_t AddMLeaderEntity(Sim& sim, const Point3& arrowhead, const Point3& landing,
                              const std::wstring& text) {
  Entity leader = CurrentPropertiesEntity(sim, EntityType::MLeader);
  leader.layer = NewMLeaderLayer(sim);
  leader.contentType = sim.mleaderStyle.contentType;
  leader.arrowhead = arrowhead;
  leader.landing = landing;
  std::int64_t id = AddEntity(sim, leader);
  SetMLeaderText(sim, *FindEntityById(sim, id), text);
  return id;
}

Entity* FindEntityById(Sim& sim, std::int64_t id) {
  for (Entity& entity : sim.entities) {
    if (entity.id == id) return &entity;
  }
  return nullptr;
}

const Entity* FindEntityById(const Sim& sim, std::int64_t id) {
  return FindEntityById(const_cast<Sim&>(sim), id);
}

Entity* FindEntityByHandle(Sim& sim, const std::wstring& handle) {
  std::uint64_t wanted = 0;
  if (!ParseHandle(handle, &wanted)) return nullptr;
  for (Entity& entity : sim.entities) {
    std::uint64_t value = 0;
    if (ParseHandle(entity.handle, &value) && value == wanted) return &entity;
  }
  return nullptr;
}

static int SpaceCount(const Sim& sim, bool paper) {
  int count = 0;
  for (const Entity& entity : sim.entities) {
    if (!entity.erased && entity.paperSpace == paper) ++count;
  }
  return count;
}

static Entity* SpaceItem(Sim& sim, int index, bool paper) {
  if (index < 0) return nullptr;
  for (Entity& entity : sim.entities) {
    if (entity.erased || entity.paperSpace != paper) continue;
    if (index == 0) return &entity;
    --index;
  }
  return nullptr;
}

int ModelSpaceCount(const Sim& sim) { return SpaceCount(sim, false); }
Entity* ModelSpaceItem(Sim& sim, int index) { return SpaceItem(sim, index, false); }
int PaperSpaceCount(const Sim& sim) { return SpaceCount(sim, true); }
Entity* PaperSpaceItem(Sim& sim, int index) { return SpaceItem(sim, index, true); }

Entity* LastEntity(Sim& sim) {
  for (auto it = sim.entities.rbegin(); it != sim.entities.rend(); ++it) {
    if (!it->erased) return &*it;
  }
  return nullptr;
}

bool EraseEntity(Sim& sim, std::int64_t id) {
  Entity* entity = FindEntityById(sim, id);
  if (entity == nullptr || entity->erased) return false;
  entity->erased = true;
  return true;
}

const wchar_t* ObjectName(EntityType type) {
  switch (type) {
    case EntityType::LwPolyline: return L"AcDbPolyline";
    case EntityType::Polyline2d: return L"AcDb2dPolyline";
    case EntityType::Line: return L"AcDbLine";
    case EntityType::MLeader: return L"AcDbMLeader";
    case EntityType::Text: return L"AcDbText";
    case EntityType::MText: return L"AcDbMText";
  }
  return L"";
}

const wchar_t* DxfName(EntityType type) {
  switch (type) {
    case EntityType::LwPolyline: return L"LWPOLYLINE";
    case EntityType::Polyline2d: return L"POLYLINE";
    case EntityType::Line: return L"LINE";
    case EntityType::MLeader: return L"MULTILEADER";
    case EntityType::Text: return L"TEXT";
    case EntityType::MText: return L"MTEXT";
  }
  return L"";
}

bool IsPolyline(EntityType type) {
  return type == EntityType::LwPolyline || type == EntityType::Polyline2d;
}

bool IsText(EntityType type) { return type == EntityType::Text || type == EntityType::MText; }

void PlaceInCurrentSpace(Sim& sim, std::int64_t id) {
  const SysVar* tilemode = GetSysVar(sim, L"TILEMODE");
  Entity* entity = FindEntityById(sim, id);
  if (entity != nullptr && tilemode != nullptr && tilemode->integer == 0) entity->paperSpace = true;
}

namespace {

// Width of a character as a share of the text height: an estimate for a proportional font.
constexpr double kCharacterWidth = 0.6;

// The lines of an MTEXT content as shown: \P ends a line; other codes (\X...; \L, braces)
// are left out of the count as well as can be done without the fonts.
std::vector<std::size_t> MTextLineLengths(const std::wstring& content) {
  std::vector<std::size_t> lengths(1, 0);
  for (std::size_t i = 0; i < content.size(); ++i) {
    wchar_t c = content[i];
    if (c == L'{' || c == L'}') continue;
    if (c == L'\\' && i + 1 < content.size()) {
      wchar_t code = content[i + 1];
      if (code == L'P' || code == L'p') {
        lengths.push_back(0);
        ++i;
      } else if (code == L'\\' || code == L'{' || code == L'}') {
        ++lengths.back();
        ++i;
      } else if (std::wcschr(L"LlOoKkNn", code) != nullptr) {
        ++i;
      } else {
        std::size_t end = content.find(L';', i);
        i = end == std::wstring::npos ? content.size() : end;
      }
      continue;
    }
    ++lengths.back();
  }
  return lengths;
}

void Grow(Point3* min, Point3* max, double x, double y, double z, bool* any) {
  if (!*any) {
    *min = *max = Point3{x, y, z};
    *any = true;
    return;
  }
  min->x = std::min(min->x, x);
  min->y = std::min(min->y, y);
  min->z = std::min(min->z, z);
  max->x = std::max(max->x, x);
  max->y = std::max(max->y, y);
  max->z = std::max(max->z, z);
}

// A text's box, `width` by `height`, whose point at (dx, dy) of its size from the lower left
// corner is `at`, turned by `degrees` around it.
void GrowByBox(Point3* min, Point3* max, const Point3& at, double width, double height,
               double dx, double dy, double degrees, bool* any) {
  double angle = degrees * 3.14159265358979323846 / 180;
  double c = std::cos(angle), s = std::sin(angle);
  const double corners[4][2] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
  for (const auto& corner : corners) {
    double u = corner[0] - dx * width, v = corner[1] - dy * height;
    Grow(min, max, at.x + u * c - v * s, at.y + u * s + v * c, at.z, any);
  }
}

}  // namespace

bool EntityExtents(const Entity& e, Point3* min, Point3* max) {
  bool any = false;
  switch (e.type) {
    case EntityType::LwPolyline:
    case EntityType::Polyline2d:
      for (const Point2& v : e.vertices) Grow(min, max, v.x, v.y, e.elevation, &any);
      break;
    case EntityType::Line:
      Grow(min, max, e.start.x, e.start.y, e.start.z, &any);
      Grow(min, max, e.end.x, e.end.y, e.end.z, &any);
      break;
    case EntityType::MLeader: {
      Grow(min, max, e.arrowhead.x, e.arrowhead.y, e.arrowhead.z, &any);
      Grow(min, max, e.landing.x, e.landing.y, e.landing.z, &any);
      // The text beside the landing, on the side away from the arrowhead.
      std::vector<std::size_t> lines = MTextLineLengths(e.textShown);
      std::size_t longest = *std::max_element(lines.begin(), lines.end());
      double height = e.textHeight * e.scaleFactor;
      double width = height * kCharacterWidth * double(longest);
      bool right = e.landing.x >= e.arrowhead.x;
      GrowByBox(min, max, e.landing, width, height * double(lines.size()), right ? 0 : 1, 1, 0, &any);
      break;
    }
    case EntityType::Text: {
      double width = e.height * kCharacterWidth * double(e.textRaw.size());
      double dx = e.horizontal == 1 || e.horizontal == 4 ? 0.5 : e.horizontal == 2 ? 1 : 0;
      double dy = e.vertical == 2 || e.horizontal == 4 ? 0.5 : e.vertical == 3 ? 1 : 0;
      GrowByBox(min, max, e.insertion, width, e.height, dx, dy, e.rotation, &any);
      break;
    }
    case EntityType::MText: {
      std::vector<std::size_t> lines = MTextLineLengths(e.textRaw);
      std::size_t longest = *std::max_element(lines.begin(), lines.end());
      double width = e.height * kCharacterWidth * double(longest);
      double height = e.height * (1.0 + 1.6667 * double(lines.size() - 1));  // line spacing 1
      int column = (e.attachment - 1) % 3, row = (e.attachment - 1) / 3;
      if (e.attachment < 1 || e.attachment > 9) column = row = 0;
      GrowByBox(min, max, e.insertion, width, height, column * 0.5, 1 - row * 0.5, e.rotation, &any);
      break;
    }
  }
  return any;
}

double PolylineArea(const Entity& polyline) {
  const std::vector<Point2>& v = polyline.vertices;
  double twice = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Point2& a = v[i];
    const Point2& b = v[(i + 1) % v.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2.0;
}

// ---------------------------------------------------------------------------------------------
// Text and files
// ---------------------------------------------------------------------------------------------

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    // UTF-16 surrogate pair (Windows wchar_t).
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::uint32_t c = 0xFFFD;
    int extra = 0;
    if (lead < 0x80) { c = lead; }
    else if ((lead & 0xE0) == 0xC0) { c = lead & 0x1F; extra = 1; }
    else if ((lead & 0xF0) == 0xE0) { c = lead & 0x0F; extra = 2; }
    else if ((lead & 0xF8) == 0xF0) { c = lead & 0x07; extra = 3; }
    ++i;
    for (int k = 0; k < extra; ++k) {
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
      ++i;
    }
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

static std::FILE* OpenFile(const std::wstring& path, bool write) {
#ifdef _WIN32
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(ToUtf8(path).c_str(), write ? "wb" : "rb");
#endif
}

bool ReadWholeFile(const std::wstring& path, std::string* data) {
  std::FILE* file = OpenFile(path, false);
  if (file == nullptr) return false;
  data->clear();
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data->append(buffer, got);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::string& data) {
  std::FILE* file = OpenFile(path, true);
  if (file == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace simcad
