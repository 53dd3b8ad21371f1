// The leader routine text exactly as the tool sends it, run by the interpreter against a
// fake drawing: scripted picks, a boundary command that traces fixture regions, chprop
// and mleader, the handle log on disk, and the system variables around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "leaders/leader_routine.h"
#include "simcad/lisp/lisp_host.h"

namespace {

struct Vertex2 {
  double x, y;
};

struct Entity {
  std::uint64_t id;
  std::wstring type;
  std::wstring layer;
  std::vector<Vertex2> vertices;
  std::map<std::wstring, LispHostValue> properties;
  std::wstring text;
  bool erased = false;
};

// A drawing with closed regions the boundary command can trace, and a scripted user.
struct Drawing {
  std::vector<std::vector<Vertex2>> regions;
  std::vector<Entity> entities;
  std::map<std::wstring, LispHostValue> variables;
  std::deque<LispPointAnswer> answers;
  std::vector<LispPointRequest> prompts;
  std::vector<std::wstring> setvars;  // "NAME=value" in order
  std::wstring output;
  bool chpropFails = false;           // the layer change fails: an error inside the command
  bool addMLeaderFails = false;       // AutoCAD refuses to make the multileader
  std::wstring refusedPut;            // a multileader property AutoCAD will not take (upper case)
  std::map<std::size_t, std::function<void()>> beforePrompt;  // by prompt number, from 0
  std::uint64_t nextId = 0x2a0;
};

bool Inside(const std::vector<Vertex2>& poly, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    if ((poly[i].y > y) != (poly[j].y > y) &&
        x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  }
  return in;
}

std::wstring HandleOf(std::uint64_t id) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"%llX", static_cast<unsigned long long>(id));
  return buffer;
}

Entity* Find(Drawing& d, std::uint64_t id) {
  for (auto& e : d.entities)
    if (e.id == id && !e.erased) return &e;
  return nullptr;
}

std::size_t LiveCount(const Drawing& d) {
  std::size_t count = 0;
  for (const auto& e : d.entities) count += e.erased ? 0 : 1;
  return count;
}

std::wstring Shown(const LispHostValue& v) {
  switch (v.kind) {
    case LispHostValue::Kind::Integer: return std::to_wstring(v.integer);
    case LispHostValue::Kind::String: return v.text;
    default: return L"?";
  }
}

// The stand-in's commands, reduced to what the routine asks of them.
std::wstring RunCommand(Drawing& d, const std::vector<CommandInput>& in) {
  const std::wstring& name = in[0].text;
  if (name == L"_-boundary") {
    // "_-boundary" "_A" "_I" "_N" "" "_O" "_P" "" "_non" point ""
    const wchar_t* const answers[] = {L"_A", L"_I", L"_N", L"", L"_O", L"_P", L"", L"_non"};
    if (in.size() != 11 || in[9].kind != CommandInput::Kind::Point || in[10].text != L"") return L"bad boundary answers";
    for (int i = 0; i < 8; ++i) {
      if (in[1 + i].kind != CommandInput::Kind::Text || in[1 + i].text != answers[i]) return L"bad boundary answers";
    }
    const bool lightweight = d.variables[L"PLINETYPE"].integer == 2;
    for (const auto& region : d.regions) {
      if (Inside(region, in[9].x, in[9].y)) {
        d.entities.push_back({d.nextId++, lightweight ? L"LWPOLYLINE" : L"POLYLINE", Shown(d.variables[L"CLAYER"]),
                              region, {}, L""});
        break;
      }
    }
    return L"";
  }
  if (name == L"_.chprop") {
    if (in.size() != 6 || in[1].kind != CommandInput::Kind::Entity || in[3].text != L"_LA") return L"bad chprop answers";
    if (d.chpropFails) return L"command did not finish: CHPROP";
    Entity* e = Find(d, in[1].entity);
    if (!e) return L"no object";
    e->layer = in[4].text;
    return L"";
  }
  return L"Unknown command";
}

LispHost HostFor(Drawing& d) {
  LispHost host;
  host.getVariable = [&d](const std::wstring& name) {
    auto it = d.variables.find(name);
    return it == d.variables.end() ? LispNilValue() : it->second;
  };
  host.setVariable = [&d](const std::wstring& name, const LispHostValue& value) {
    auto it = d.variables.find(name);
    if (it == d.variables.end() || it->second.kind != value.kind) return false;
    it->second = value;
    d.setvars.push_back(name + L"=" + Shown(value));
    return true;
  };
  host.getPoint = [&d](const LispPointRequest& request) {
    auto before = d.beforePrompt.find(d.prompts.size());
    if (before != d.beforePrompt.end()) before->second();
    d.prompts.push_back(request);
    LispPointAnswer a;  // out of script: Esc
    if (!d.answers.empty()) {
      a = d.answers.front();
      d.answers.pop_front();
    }
    return a;
  };
  host.lastEntity = [&d]() -> std::uint64_t {
    for (auto it = d.entities.rbegin(); it != d.entities.rend(); ++it)
      if (!it->erased) return it->id;
    return 0;
  };
  host.eraseEntity = [&d](std::uint64_t id) {
    Entity* e = Find(d, id);
    if (!e) return false;
    e->erased = true;
    return true;
  };
  host.entityGroups = [&d](std::uint64_t id) {
    std::vector<LispDxfGroup> groups;
    Entity* e = Find(d, id);
    if (!e) return groups;
    groups.push_back({-1, LispEntityValue(id)});
    groups.push_back({0, LispStringValue(e->type)});
    groups.push_back({5, LispStringValue(HandleOf(id))});
    groups.push_back({100, LispStringValue(L"AcDbEntity")});
    groups.push_back({8, LispStringValue(e->layer)});
    if (e->type == L"LWPOLYLINE") {
      groups.push_back({90, LispIntegerValue(static_cast<std::int32_t>(e->vertices.size()))});
      groups.push_back({70, LispIntegerValue(1)});
      for (const auto& v : e->vertices) {
        groups.push_back({10, LispPoint2dValue(v.x, v.y)});
        groups.push_back({40, LispRealValue(0.0)});
      }
    }
    return groups;
  };
  host.runCommand = [&d](const std::vector<CommandInput>& in) { return RunCommand(d, in); };
  host.getProperty = [&d](std::uint64_t id, const std::wstring& property, LispHostValue& value) -> std::wstring {
    Entity* e = Find(d, id);
    if (!e) return L"Automation Error. Object was erased";
    if (property == L"OBJECTNAME") {
      value = LispStringValue(e->type == L"LWPOLYLINE" ? L"AcDbPolyline" : e->type == L"MLEADER" ? L"AcDbMLeader" : L"AcDbLine");
      return L"";
    }
    if (property == L"HANDLE") {
      value = LispStringValue(HandleOf(id));
      return L"";
    }
    return L"ActiveX Server returned the error: unknown name: " + property;
  };
  host.putProperty = [&d](std::uint64_t id, const std::wstring& property, const LispHostValue& value) -> std::wstring {
    Entity* e = Find(d, id);
    if (!e || e->type != L"MLEADER") return L"ActiveX Server returned the error: unknown name: " + property;
    if (property == d.refusedPut) return L"Automation Error. Property refused";
    e->properties[property] = value;
    if (property == L"LAYER") e->layer = value.text;
    if (property == L"TEXTSTRING") e->text = value.text;
    return L"";
  };
  // vla-AddMLeader: a multileader on the current layer, from the first point to the last.
  host.addMLeader = [&d](const std::vector<double>& wcs, std::uint64_t& id) -> std::wstring {
    if (d.addMLeaderFails) return L"Automation Error. Invalid input";
    if (wcs.size() < 6) return L"Automation Error. Invalid input";
    id = d.nextId++;
    d.entities.push_back({id, L"MLEADER", Shown(d.variables[L"CLAYER"]),
                          {{wcs[0], wcs[1]}, {wcs[wcs.size() - 3], wcs[wcs.size() - 2]}}, {}, L""});
    return L"";
  };
  UseStandardFiles(host);
  host.print = [&d](const std::wstring& text) { d.output += text; };
  return host;
}

LispPointAnswer Pick(double x, double y) { return LispPickedPoint(x, y); }
LispPointAnswer Enter() { return LispEnterAnswer(); }
LispPointAnswer Esc() { return LispEscapeAnswer(); }

std::vector<Vertex2> Rect(double x0, double y0, double w, double h) {
  return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
}

// The prefixes as AutoLISP makes them from the octal escapes of the literals, UTF-8 on disk.
const std::string kPrefix1 = "\xC2\x90\xC2\xB8\xC2\x90\x01\xE5\x9C\x9F\xC2\x88\xC2\x80(2.5ml\\) A=";
const std::string kPrefix2 = "\xC2\x90\xC2\xB8\xC2\x90\x01\xE5\x9C\x9F\xC2\x88\xC2\x81(2.5mHW4.0ml\\) A=";
const std::string kPrefix3 = "\xC2\x90\xC2\xB8\xC2\x90\x01\xE5\x9C\x9F\xC2\x88\xC2\x82(4.0mHW) A=";

// write-line's line end: text mode on Windows
#ifdef _WIN32
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

struct RoutineRun {
  Drawing drawing;
  std::string logPath;
  LispMachinePtr machine;
  LispRunResult defined, result;

  RoutineRun() {
    logPath = testing::TempDir() + "earthwork_handles_" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    for (auto& ch : logPath) if (ch == '\\') ch = '/';  // AutoLISP strings take forward slashes
    std::remove(logPath.c_str());
    drawing.variables[L"CMDECHO"] = LispIntegerValue(1);
    drawing.variables[L"HIGHLIGHT"] = LispIntegerValue(1);
    drawing.variables[L"DRAGMODE"] = LispIntegerValue(2);
    drawing.variables[L"CECOLOR"] = LispStringValue(L"3");
    drawing.variables[L"CELTYPE"] = LispStringValue(L"DASHED");
    drawing.variables[L"CELWEIGHT"] = LispIntegerValue(30);
    drawing.variables[L"CLAYER"] = LispStringValue(L"WORK");
    drawing.variables[L"PLINETYPE"] = LispIntegerValue(0);  // old-format polylines, a drafter's choice
  }
  ~RoutineRun() { std::remove(logPath.c_str()); }

  // Makes the empty log as the tool does, defines the command from the routine text,
  // then starts it as the tool's second send does.
  void Start(bool makeLog = true) {
    if (makeLog) {
      std::FILE* f = std::fopen(logPath.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    machine = CreateLispMachine(HostFor(drawing));
    std::wstring path(logPath.begin(), logPath.end());
    for (const std::wstring& text : BuildLeaderRoutineTexts(path)) {
      defined = EvaluateLispText(*machine, text);
      ASSERT_EQ(defined.outcome, LispRunResult::Outcome::Done) << Narrow(defined.message);
    }
    ASSERT_TRUE(HasLispCommand(*machine, L"RunContinuousEarthworkLeader"));
    result = RunLispCommand(*machine, L"RunContinuousEarthworkLeader");
  }

  std::string Log() const {
    std::FILE* f = std::fopen(logPath.c_str(), "rb");
    if (!f) return "<no file>";
    std::string bytes;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }

  // The log of a command that started and ended, with these record lines between.
  static std::string Marked(const std::string& records) {
    return std::string("#start") + kLineEnd + records + "#end" + kLineEnd;
  }

  void RemoveLog() { std::remove(logPath.c_str()); }

  std::string Line(std::size_t boundary, std::size_t leader, const std::string& prefix) const {
    return Narrow(HandleOf(drawing.entities[boundary].id)) + "," + Narrow(HandleOf(drawing.entities[leader].id)) +
           "," + prefix + kLineEnd;
  }

  std::wstring Var(const wchar_t* name) { return Shown(drawing.variables[name]); }

  // Every saved variable is back, the drafter's current layer, colour, linetype and
  // lineweight among them, *error* reset, and the command's definitions gone, so
  // that Enter cannot repeat it.
  void ExpectRestored() {
    EXPECT_EQ(Var(L"CMDECHO"), L"1");
    EXPECT_EQ(Var(L"HIGHLIGHT"), L"1");
    EXPECT_EQ(Var(L"DRAGMODE"), L"2");
    EXPECT_EQ(Var(L"PLINETYPE"), L"0");
    EXPECT_FALSE(HasLispCommand(*machine, L"RunContinuousEarthworkLeader"));
    EXPECT_EQ(EvaluateLispText(*machine, L"c:RunContinuousEarthworkLeader").value, L"nil");
    for (const wchar_t* helper : {L"ewl-write", L"ewl-end", L"ewl-begin", L"ewl-region", L"ewl-leader"}) {
      EXPECT_EQ(EvaluateLispText(*machine, helper).value, L"nil") << Narrow(helper);
    }
    EXPECT_EQ(Var(L"CLAYER"), L"WORK");
    EXPECT_EQ(Var(L"CECOLOR"), L"3");
    EXPECT_EQ(Var(L"CELTYPE"), L"DASHED");
    EXPECT_EQ(Var(L"CELWEIGHT"), L"30");
    EXPECT_EQ(EvaluateLispText(*machine, L"*error*").value, L"nil");
    EXPECT_EQ(drawing.output, L"");  // the routine and its handler print nothing
  }
};

TEST(LeaderRoutine, ThreeRegionsOfEachClass) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000), Rect(10000, 0, 3000, 1000), Rect(20000, 0, 5000, 1000)};
  run.drawing.answers = {Pick(1000, 500),  Pick(1500, 2000),  Pick(11000, 500), Pick(11500, 2000),
                         Pick(21000, 500), Pick(21500, 2000), Esc()};
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Cancelled);
  EXPECT_EQ(run.result.message, L"Function cancelled");
  ASSERT_EQ(run.drawing.entities.size(), 6u);
  EXPECT_EQ(run.drawing.entities[0].layer, L"AREA_UNDER_2500");
  EXPECT_EQ(run.drawing.entities[2].layer, L"AREA_2500_4000");
  EXPECT_EQ(run.drawing.entities[4].layer, L"AREA_OVER_4000");
  // each leader drawn on its class's layer, from the first pick to the second, with "TEMP"
  EXPECT_EQ(run.drawing.entities[1].type, L"MLEADER");
  EXPECT_EQ(run.drawing.entities[1].layer, L"AREA_UNDER_2500");
  EXPECT_EQ(run.drawing.entities[5].layer, L"AREA_OVER_4000");
  EXPECT_EQ(run.drawing.entities[3].text, L"TEMP");
  EXPECT_EQ(run.drawing.entities[3].vertices[0].x, 11000);
  EXPECT_EQ(run.drawing.entities[3].vertices[1].y, 2000);
  for (std::size_t leader : {1u, 3u, 5u}) {
    auto& p = run.drawing.entities[leader].properties;
    EXPECT_EQ(p[L"CONTENTTYPE"].integer, 2);
    EXPECT_EQ(p[L"SCALEFACTOR"].real, 50.0);
    EXPECT_EQ(p[L"TEXTHEIGHT"].real, 4.0);
    EXPECT_EQ(p[L"DOGLEGLENGTH"].real, 1.0);
    EXPECT_EQ(p[L"TEXTLEFTATTACHMENTTYPE"].integer, 7);
    EXPECT_EQ(p[L"TEXTRIGHTATTACHMENTTYPE"].integer, 7);
  }
  EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix1) + run.Line(2, 3, kPrefix2) + run.Line(4, 5, kPrefix3)));
  // prompts: "\n1/2: " without a base, "\n2/2: " from the first pick
  ASSERT_EQ(run.drawing.prompts.size(), 7u);
  EXPECT_EQ(run.drawing.prompts[0].prompt, L"\n1/2: ");
  EXPECT_FALSE(run.drawing.prompts[0].hasBase);
  EXPECT_EQ(run.drawing.prompts[1].prompt, L"\n2/2: ");
  EXPECT_TRUE(run.drawing.prompts[1].hasBase);
  EXPECT_EQ(run.drawing.prompts[1].baseX, 1000);
  EXPECT_EQ(run.drawing.prompts[1].baseY, 500);
  run.ExpectRestored();
  EXPECT_EQ(run.Var(L"CLAYER"), L"WORK");
  // the variables in the routine's order: set at the start, all given back by the handler;
  // the current layer is never changed for a leader
  std::vector<std::wstring> expected = {L"CMDECHO=0", L"HIGHLIGHT=0", L"DRAGMODE=0", L"PLINETYPE=2",
                                        L"CECOLOR=BYLAYER", L"CELTYPE=BYLAYER", L"CELWEIGHT=-1",
                                        L"CMDECHO=1", L"HIGHLIGHT=1", L"DRAGMODE=2", L"PLINETYPE=0",
                                        L"CLAYER=WORK", L"CECOLOR=3", L"CELTYPE=DASHED", L"CELWEIGHT=30"};
  EXPECT_EQ(run.drawing.setvars, expected);
}

// Width at mid-height and its class, one region per case.
TEST(LeaderRoutine, WidthClasses) {
  struct Case {
    const char* name;
    std::vector<Vertex2> region;
    Vertex2 inside;
    const wchar_t* layer;
  } cases[] = {
      {"2500 exactly is class 2", Rect(0, 0, 2500.0, 800), {100, 400}, L"AREA_2500_4000"},
      {"just under 2500 is class 1", Rect(0, 0, 2499.9, 800), {100, 400}, L"AREA_UNDER_2500"},
      {"4000 exactly is class 3", Rect(0, 0, 4000.0, 800), {100, 400}, L"AREA_OVER_4000"},
      {"just under 4000 is class 2", Rect(0, 0, 3999.9, 800), {100, 400}, L"AREA_2500_4000"},
      // U: arms 1000 wide with a gap of 3000 between them, crossing at mid-height twice each
      {"U shape counts leftmost to rightmost crossing",
       {{0, 0}, {5000, 0}, {5000, 2000}, {4000, 2000}, {4000, 500}, {1000, 500}, {1000, 2000}, {0, 2000}},
       {500, 1500}, L"AREA_OVER_4000"},
      // diamond: vertices exactly at mid-height where the sides pass through: width 3000
      {"vertices at mid-height", {{1500, 0}, {3000, 1000}, {1500, 2000}, {0, 1000}}, {1500, 1000},
       L"AREA_2500_4000"},
      // the apex lies at mid-height and the boundary passes through it: it counts once
      {"vertex at mid-height passed through",
       {{0, 0}, {6000, 1000}, {0, 2000}}, {100, 1000}, L"AREA_OVER_4000"},
      // sides no taller than the fuzz 0.1 never count: no crossing, width 0.0
      {"sides within the fuzz never count", Rect(0, 0, 3000, 0.08), {100, 0.04}, L"AREA_UNDER_2500"},
  };
  for (const auto& c : cases) {
    RoutineRun run;
    run.drawing.regions = {c.region};
    run.drawing.answers = {Pick(c.inside.x, c.inside.y), Pick(0, 5000), Enter()};
    run.Start();
    EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done) << c.name;
    ASSERT_EQ(run.drawing.entities.size(), 2u) << c.name;
    EXPECT_EQ(run.drawing.entities[0].layer, c.layer) << c.name;
    EXPECT_EQ(run.drawing.entities[1].layer, c.layer) << c.name;
  }
}

TEST(LeaderRoutine, EnterAtTheFirstPromptEndsAtOnce) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000)};
  run.drawing.answers = {Enter()};
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
  EXPECT_EQ(run.result.value, L"");  // (princ): nothing echoed
  EXPECT_TRUE(run.drawing.entities.empty());
  EXPECT_EQ(run.Log(), run.Marked(""));
  run.ExpectRestored();
  EXPECT_EQ(run.drawing.prompts.size(), 1u);
}

TEST(LeaderRoutine, EnterAtTheSecondPromptOfOneRegionAmongThree) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000), Rect(10000, 0, 3000, 1000), Rect(20000, 0, 5000, 1000)};
  run.drawing.answers = {Pick(1000, 500),  Pick(1500, 2000), Pick(11000, 500), Enter(),
                         Pick(21000, 500), Pick(21500, 2000), Enter()};
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
  ASSERT_EQ(run.drawing.entities.size(), 5u);
  EXPECT_EQ(run.drawing.entities[2].type, L"LWPOLYLINE");
  EXPECT_TRUE(run.drawing.entities[2].erased) << "no band without its leader";
  EXPECT_FALSE(run.drawing.entities[0].erased);
  EXPECT_FALSE(run.drawing.entities[3].erased);
  EXPECT_EQ(run.drawing.entities[3].type, L"LWPOLYLINE");
  EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix1) + run.Line(3, 4, kPrefix3)));
  run.ExpectRestored();
  EXPECT_EQ(run.Var(L"CLAYER"), L"WORK");
}

TEST(LeaderRoutine, EscAtEitherPrompt) {
  for (bool atSecond : {false, true}) {
    RoutineRun run;
    run.drawing.regions = {Rect(0, 0, 3000, 1000)};
    run.drawing.answers = {Pick(100, 100), Pick(200, 2000)};
    if (atSecond) run.drawing.answers.pop_back();
    run.drawing.answers.push_back(Esc());
    run.Start();
    EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Cancelled);
    if (atSecond) {
      ASSERT_EQ(run.drawing.entities.size(), 1u);
      EXPECT_TRUE(run.drawing.entities[0].erased) << "the handler erases the band that has no leader";
      EXPECT_EQ(run.Log(), run.Marked("")) << "the error handler writes #end";
    } else {
      EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix2)));
    }
    run.ExpectRestored();
    EXPECT_EQ(run.Var(L"CLAYER"), L"WORK");
  }
}

TEST(LeaderRoutine, PointOutsideEveryRegionAsksAgain) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000)};
  run.drawing.answers = {Pick(-500, -500), Pick(1000, 500), Pick(0, 3000), Enter()};
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
  ASSERT_EQ(run.drawing.entities.size(), 2u);
  EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix1)));
  EXPECT_EQ(run.drawing.prompts.size(), 4u);
}

// AutoCAD refuses the multileader: nothing is recorded for that region, its trace is
// erased again, and the next region is classified and labelled as usual.
TEST(LeaderRoutine, ARefusedMultileaderErasesItsBandAndTheLoopGoesOn) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000), Rect(10000, 0, 3000, 1000)};
  run.drawing.answers = {Pick(1000, 500), Pick(1500, 2000), Pick(11000, 500), Pick(11500, 2000), Enter()};
  run.drawing.beforePrompt[2] = [&run] { run.drawing.addMLeaderFails = false; };
  run.drawing.addMLeaderFails = true;
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
  ASSERT_EQ(run.drawing.entities.size(), 3u);
  EXPECT_TRUE(run.drawing.entities[0].erased) << "no band without its leader";
  EXPECT_EQ(run.drawing.entities[2].type, L"MLEADER");
  EXPECT_EQ(run.Log(), run.Marked(run.Line(1, 2, kPrefix2)));
  run.ExpectRestored();
}

// A property the multileader will not take stays as the style has it; the leader
// is still made, on its layer, and recorded.
TEST(LeaderRoutine, ARefusedPropertyLeavesTheStylesValue) {
  for (const wchar_t* refused : {L"SCALEFACTOR", L"LAYER", L"CONTENTTYPE"}) {
    RoutineRun run;
    run.drawing.refusedPut = refused;
    run.drawing.regions = {Rect(0, 0, 2000, 1000)};
    run.drawing.answers = {Pick(1000, 500), Pick(1500, 2000), Enter()};
    run.Start();
    EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done) << Narrow(refused);
    ASSERT_EQ(run.drawing.entities.size(), 2u) << Narrow(refused);
    const Entity& leader = run.drawing.entities[1];
    EXPECT_EQ(leader.properties.count(refused), 0u) << Narrow(refused);
    EXPECT_EQ(leader.text, L"TEMP") << Narrow(refused);
    EXPECT_EQ(leader.layer, std::wstring(refused) == L"LAYER" ? L"WORK" : L"AREA_UNDER_2500") << Narrow(refused);
    EXPECT_EQ(leader.properties.at(L"TEXTRIGHTATTACHMENTTYPE").integer, 7) << Narrow(refused) << ": the puts after it";
    EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix1))) << Narrow(refused);
    run.ExpectRestored();
  }
}

// No log to start (the tool gave up and deleted it, or it cannot be made): the command
// ends at once and quietly, asks nothing, draws nothing and makes no file.
TEST(LeaderRoutine, NoLogAtTheStartEndsTheCommandAtOnce) {
  for (bool folderMissing : {false, true}) {
    RoutineRun run;
    if (folderMissing) run.logPath = "/no/such/directory/earthwork_handles.txt";
    run.drawing.regions = {Rect(0, 0, 2000, 1000)};
    run.drawing.answers = {Pick(1000, 500), Pick(0, 3000), Enter()};
    run.Start(false);
    EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
    EXPECT_EQ(run.result.value, L"");
    EXPECT_TRUE(run.drawing.prompts.empty());
    EXPECT_TRUE(run.drawing.entities.empty());
    EXPECT_EQ(run.Log(), "<no file>");
    run.ExpectRestored();
  }
}

// A log that is there but does not open for appending: the same quiet end, the
// empty log left as it was.
TEST(LeaderRoutine, LogThatDoesNotOpenEndsTheCommandAtOnce) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000)};
  run.drawing.answers = {Pick(1000, 500), Pick(0, 3000), Enter()};
  run.machine = nullptr;
  LispHost host = HostFor(run.drawing);
  host.openFile = [](const std::wstring&, const std::wstring&) { return 0; };
  std::FILE* f = std::fopen(run.logPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  run.machine = CreateLispMachine(host);
  std::wstring path(run.logPath.begin(), run.logPath.end());
  for (const std::wstring& text : BuildLeaderRoutineTexts(path)) {
    ASSERT_EQ(EvaluateLispText(*run.machine, text).outcome, LispRunResult::Outcome::Done);
  }
  run.result = RunLispCommand(*run.machine, L"RunContinuousEarthworkLeader");
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done);
  EXPECT_TRUE(run.drawing.prompts.empty());
  EXPECT_TRUE(run.drawing.entities.empty());
  EXPECT_EQ(run.Log(), "");
  run.ExpectRestored();
}

// The tool stops waiting and deletes the log while the person works on: the next
// point picked ends the command, nothing more is traced or drawn, no file comes back.
TEST(LeaderRoutine, LogGoneWhileTheCommandRunsEndsItAtTheNextPick) {
  struct Case {
    const char* name;
    std::size_t removedBeforePrompt;  // prompt number, from 0
    std::size_t entities;             // made before the log went
    std::size_t live;                 // left standing: the finished regions' alone
  } cases[] = {
      {"before the first 1/2", 0, 0, 0},
      {"before 2/2 of the first region", 1, 1, 0},  // the trace, erased again: no leader
      {"before the second 1/2", 2, 2, 2},
  };
  for (const auto& c : cases) {
    RoutineRun run;
    run.drawing.regions = {Rect(0, 0, 2000, 1000), Rect(10000, 0, 3000, 1000)};
    run.drawing.answers = {Pick(1000, 500), Pick(1500, 2000), Pick(11000, 500), Pick(11500, 2000), Enter()};
    run.drawing.beforePrompt[c.removedBeforePrompt] = [&run] { run.RemoveLog(); };
    run.Start();
    EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Done) << c.name;
    EXPECT_EQ(run.drawing.entities.size(), c.entities) << c.name;
    EXPECT_EQ(LiveCount(run.drawing), c.live) << c.name << ": no band left without its leader";
    EXPECT_EQ(run.drawing.prompts.size(), c.removedBeforePrompt + 1) << c.name << ": no prompt after the pick";
    EXPECT_EQ(run.Log(), "<no file>") << c.name;
    run.ExpectRestored();
  }
}

// With PLINETYPE 0 the trace is still a lightweight polyline, classified and labelled.
TEST(LeaderRoutine, OldFormatPolylineSettingStillGivesLightweightTraces) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 5000, 1000)};
  run.drawing.answers = {Pick(1000, 500), Pick(1500, 2000), Enter()};
  run.Start();
  ASSERT_EQ(run.drawing.entities.size(), 2u);
  EXPECT_EQ(run.drawing.entities[0].type, L"LWPOLYLINE");
  EXPECT_EQ(run.drawing.entities[0].layer, L"AREA_OVER_4000");
  EXPECT_EQ(run.Log(), run.Marked(run.Line(0, 1, kPrefix3)));
  run.ExpectRestored();
}

// An error between the trace and the leader: the handler gives everything back and
// erases the trace, which has no leader.
TEST(LeaderRoutine, AnErrorRunsTheHandlerWithTheSavedValues) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000)};
  run.drawing.answers = {Pick(1000, 500), Pick(0, 3000), Enter()};
  run.drawing.chpropFails = true;
  run.Start();
  EXPECT_EQ(run.result.outcome, LispRunResult::Outcome::Error);
  EXPECT_EQ(run.result.message, L"command did not finish: CHPROP");
  run.ExpectRestored();
  ASSERT_EQ(run.drawing.entities.size(), 1u);
  EXPECT_TRUE(run.drawing.entities[0].erased);
  EXPECT_EQ(run.Log(), run.Marked(""));
}

TEST(LeaderRoutine, RedefiningTheCommandWritesToTheNewPath) {
  RoutineRun run;
  run.drawing.regions = {Rect(0, 0, 2000, 1000)};
  run.drawing.answers = {Pick(1000, 500), Pick(0, 3000), Enter()};
  run.Start();
  std::string first = run.Log();
  std::string second = run.logPath + ".second";
  std::remove(second.c_str());
  std::wstring path(second.begin(), second.end());
  for (const std::wstring& text : BuildLeaderRoutineTexts(path)) {
    ASSERT_EQ(EvaluateLispText(*run.machine, text).outcome, LispRunResult::Outcome::Done);
  }
  run.drawing.answers = {Pick(1000, 500), Pick(0, 3000), Enter()};
  std::FILE* f = std::fopen(second.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(RunLispCommand(*run.machine, L"runcontinuousearthworkleader").outcome, LispRunResult::Outcome::Done);
  EXPECT_EQ(run.Log(), first);  // the old log got nothing more
  f = std::fopen(second.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char start[6] = {};
  EXPECT_EQ(std::fread(start, 1, 6, f), 6u);
  EXPECT_EQ(std::string(start, 6), "#start");
  std::fclose(f);
  std::remove(second.c_str());
}

}  // namespace
