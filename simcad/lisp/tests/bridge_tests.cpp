// The interpreter attached to the stand-in's core: the leader routine sent through the
// command line as the tool sends it, traced by the core's -BOUNDARY, moved by CHPROP,
// labelled by MLEADER, with CMDACTIVE and the transcript observed from the user's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "leaders/leader_routine.h"
#include "simcad/lisp/bridge.h"

namespace {

struct Prompted {
  std::wstring prompt;
  bool commandActive;
  long cmdactive;
};

struct Fixture {
  simcad::Sim sim;
  std::deque<LispPointAnswer> answers;
  std::vector<Prompted> prompts;
  std::string logPath;
  int drawingChanges = 0;
  LispBridgePtr bridge;

  Fixture() {
    simcad::InitSim(sim);
    for (const wchar_t* layer : {L"AREA_UNDER_2500", L"AREA_2500_4000", L"AREA_OVER_4000", L"AREA_LINE"})
      simcad::AddLayer(sim, layer);
    logPath = testing::TempDir() + "bridge_handles_" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    for (auto& ch : logPath) if (ch == '\\') ch = '/';  // AutoLISP strings take forward slashes
    std::remove(logPath.c_str());
    LispBridgeHooks hooks;
    hooks.getPoint = [this](const LispPointRequest& request) {
      const simcad::SysVar* cmdactive = simcad::GetSysVar(sim, L"CMDACTIVE");
      prompts.push_back({request.prompt, simcad::IsCommandActive(sim), cmdactive ? cmdactive->integer : -1});
      LispPointAnswer a;  // Esc when the script has run out
      if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
      }
      return a;
    };
    hooks.drawingChanged = [this]() { ++drawingChanges; };
    bridge = AttachLispBridge(sim, hooks);
  }
  ~Fixture() { std::remove(logPath.c_str()); }

  void AddRegion(double x0, double y0, double w, double h) {
    simcad::AddPolylineEntity(sim, {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}, true, 0);
  }

  // The tool's second button: its empty handle log, then its two texts as SendCommand
  // hands them over.
  void SendRoutineAndStart() {
    std::FILE* log = std::fopen(logPath.c_str(), "wb");
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    std::wstring path(logPath.begin(), logPath.end());
    for (const std::wstring& text : BuildLeaderRoutineTexts(path)) {
      simcad::QueueCommandText(sim, text);
      simcad::RunQueuedText(sim);
    }
    simcad::QueueCommandText(sim, L"RunContinuousEarthworkLeader\n");
    simcad::RunQueuedText(sim);
  }

  std::vector<const simcad::Entity*> Live(simcad::EntityType type) {
    std::vector<const simcad::Entity*> found;
    for (const auto& e : sim.entities)
      if (!e.erased && e.type == type) found.push_back(&e);
    return found;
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

  bool Transcribed(const std::wstring& line) const {
    return std::find(sim.transcript.begin(), sim.transcript.end(), line) != sim.transcript.end();
  }

  std::wstring Var(const wchar_t* name) {
    const simcad::SysVar* v = simcad::GetSysVar(sim, name);
    return v ? simcad::SysVarText(*v) : L"<none>";
  }
};

LispPointAnswer Pick(double x, double y) { return LispPickedPoint(x, y); }
LispPointAnswer Enter() { return LispEnterAnswer(); }

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

std::wstring TranscriptLines(const simcad::Sim& sim) {
  std::wstring all;
  for (const auto& line : sim.transcript) all += line + L"\n";
  return all;
}

TEST(LispBridge, LeaderRoutineThroughTheCommandLine) {
  Fixture f;
  f.AddRegion(0, 0, 2000, 1000);
  f.AddRegion(10000, 0, 3000, 1000);
  f.AddRegion(20000, 0, 5000, 1000);
  std::wstring oldCmdecho = f.Var(L"CMDECHO"), oldHighlight = f.Var(L"HIGHLIGHT"), oldDrag = f.Var(L"DRAGMODE");
  f.answers = {Pick(1000, 500), Pick(1000, 2000), Pick(11000, 500), Pick(11000, 2000),
               Pick(21000, 500), Pick(21000, 2000)};  // then Esc
  f.SendRoutineAndStart();
  ASSERT_EQ(f.prompts.size(), 7u) << Narrow(TranscriptLines(f.sim));
  for (const auto& p : f.prompts) {
    EXPECT_TRUE(p.commandActive);
    EXPECT_EQ(p.cmdactive, 0) << "an AutoLISP command is not on the command stack";
  }
  EXPECT_FALSE(simcad::IsCommandActive(f.sim));
  EXPECT_EQ(f.Var(L"CMDACTIVE"), L"0");

  // the three traced boundaries on their class layers, each with a multileader
  std::vector<std::wstring> layers;
  for (const auto* e : f.Live(simcad::EntityType::LwPolyline))
    if (e->layer != L"0") layers.push_back(e->layer);
  EXPECT_EQ(layers, (std::vector<std::wstring>{L"AREA_UNDER_2500", L"AREA_2500_4000", L"AREA_OVER_4000"}));
  auto leaders = f.Live(simcad::EntityType::MLeader);
  ASSERT_EQ(leaders.size(), 3u);
  EXPECT_EQ(leaders[0]->layer, L"AREA_UNDER_2500");
  EXPECT_EQ(leaders[0]->scaleFactor, 50.0);
  EXPECT_EQ(leaders[0]->textHeight, 4.0);
  EXPECT_EQ(leaders[0]->doglegLength, 1.0);
  EXPECT_EQ(leaders[0]->textLeftAttachment, 7);
  EXPECT_EQ(leaders[2]->textRightAttachment, 7);

  // between the command's #start and #end, one log line per leader: boundary handle,
  // leader handle, prefix with its markers
  std::string log = f.Log();
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(log.substr(start, end - start - (end > start && log[end - 1] == '\r' ? 1 : 0)));
  ASSERT_EQ(lines.size(), 5u) << log;
  EXPECT_EQ(lines.front(), "#start");
  EXPECT_EQ(lines.back(), "#end");
  lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  const char* markers[] = {"(2.5ml", "(2.5mHW4.0ml", "(4.0mHW)"};
  auto boundaries = f.Live(simcad::EntityType::LwPolyline);
  for (std::size_t i = 0; i < 3; ++i) {
    std::string boundaryHandle = Narrow(boundaries[3 + i]->handle);
    std::string leaderHandle = Narrow(leaders[i]->handle);
    EXPECT_EQ(lines[i].rfind(boundaryHandle + "," + leaderHandle + ",", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(markers[i]), std::string::npos) << lines[i];
  }

  // variables: every saved one restored (the current properties as they were), layer unchanged
  EXPECT_EQ(f.Var(L"CMDECHO"), oldCmdecho);
  EXPECT_EQ(f.Var(L"HIGHLIGHT"), oldHighlight);
  EXPECT_EQ(f.Var(L"DRAGMODE"), oldDrag);
  EXPECT_EQ(f.Var(L"CECOLOR"), L"BYLAYER");
  EXPECT_EQ(f.Var(L"CELTYPE"), L"BYLAYER");
  EXPECT_EQ(f.Var(L"CELWEIGHT"), L"-1");
  EXPECT_EQ(f.Var(L"CLAYER"), L"0");

  // the transcript shows the prompts with their answers and what the routine did
  EXPECT_TRUE(f.Transcribed(L"C:RUNCONTINUOUSEARTHWORKLEADER"));
  EXPECT_TRUE(f.Transcribed(L"Command: RunContinuousEarthworkLeader"));
  EXPECT_TRUE(f.Transcribed(L"1/2: 1000,500,0"));
  EXPECT_TRUE(f.Transcribed(L"2/2: 1000,2000,0"));
  EXPECT_TRUE(f.Transcribed(L"1/2: *Cancel*"));
  EXPECT_TRUE(f.Transcribed(L"AutoLISP: setvar CMDECHO 0"));
  EXPECT_FALSE(f.Transcribed(L"AutoLISP: setvar CLAYER AREA_")) << "the current layer is never changed";
  std::wstring path(f.logPath.begin(), f.logPath.end());
  EXPECT_TRUE(f.Transcribed(L"AutoLISP: write-line \"" + boundaries[3]->handle + L"," + leaders[0]->handle +
                            L",\\220\u00b8\\220\\001\u571f\\210\\200(2.5ml\\) A=\" to \"" + path + L"\""))
      << Narrow(TranscriptLines(f.sim));
  EXPECT_FALSE(f.Transcribed(L"; error: Function cancelled"));  // the routine's handler is quiet
  // 3 x (boundary, chprop, AddMLeader, its 8 properties) reported to the shell for repainting
  EXPECT_EQ(f.drawingChanges, 3 * 11);
}

// The routine makes its multileader with AddMLeader, not with MLEADER's prompts: under
// every style order and either reading of the text prompt, the leader runs from the
// first pick (arrowhead) to the second (landing), on the class's layer, and the loop
// goes on to the next pick.
TEST(LispBridge, TheRoutinesLeaderUnderEachStyleOrderAndTextReading) {
  using Order = simcad::MLeaderStyleSettings::Order;
  struct Case {
    const char* name;
    Order order;
    bool textNeedsEnter;
  } cases[] = {
      {"arrowhead first", Order::ArrowheadFirst, false},
      {"landing first", Order::LandingFirst, false},
      {"content first", Order::ContentFirst, false},
      {"text needs Enter", Order::ArrowheadFirst, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sim.mleaderStyle.order = c.order;
    f.sim.mleaderTextNeedsEnter = c.textNeedsEnter;
    f.AddRegion(0, 0, 2000, 1000);
    f.answers = {Pick(1000, 500), Pick(1500, 2000)};  // then Esc
    f.SendRoutineAndStart();
    auto leaders = f.Live(simcad::EntityType::MLeader);
    ASSERT_EQ(leaders.size(), 1u) << Narrow(TranscriptLines(f.sim));
    EXPECT_EQ(leaders[0]->arrowhead.x, 1000);
    EXPECT_EQ(leaders[0]->landing.x, 1500);
    EXPECT_EQ(leaders[0]->layer, L"AREA_UNDER_2500");
    EXPECT_EQ(leaders[0]->textRaw, L"TEMP");
    EXPECT_EQ(f.prompts.size(), 3u);  // the loop goes on to the next pick
    EXPECT_EQ(f.Log().rfind("#start"), 0u);
    EXPECT_NE(f.Log().find("#end"), std::string::npos);
    EXPECT_NE(f.Log().find(Narrow(leaders[0]->handle)), std::string::npos);
    EXPECT_FALSE(simcad::IsCommandActive(f.sim));
    EXPECT_EQ(f.sim.pending, nullptr);
  }
}

TEST(LispBridge, EnterAtTheFirstPromptLogsNoRecord) {
  Fixture f;
  f.AddRegion(0, 0, 2000, 1000);
  f.answers = {Enter()};
  f.SendRoutineAndStart();
  EXPECT_EQ(f.prompts.size(), 1u);
#ifdef _WIN32
  EXPECT_EQ(f.Log(), "#start\r\n#end\r\n");
#else
  EXPECT_EQ(f.Log(), "#start\n#end\n");
#endif
  EXPECT_EQ(f.Live(simcad::EntityType::LwPolyline).size(), 1u);
  EXPECT_FALSE(simcad::IsCommandActive(f.sim));
}

TEST(LispBridge, ExpressionsAtTheCommandLine) {
  Fixture f;
  simcad::QueueCommandText(f.sim, L"(setq a (+ 1 2)) (foo) (setvar \"CMDECHO\" 7) !a ");
  simcad::RunQueuedText(f.sim);
  std::wstring all = TranscriptLines(f.sim);
  EXPECT_TRUE(f.Transcribed(L"3")) << Narrow(all);
  EXPECT_TRUE(f.Transcribed(L"; error: no function definition: FOO")) << Narrow(all);
  EXPECT_EQ(std::count(f.sim.transcript.begin(), f.sim.transcript.end(), L"; error: no function definition: FOO"), 1);
  EXPECT_TRUE(f.Transcribed(L"; error: AutoCAD variable setting rejected: \"CMDECHO\" 7")) << Narrow(all);
}

TEST(LispBridge, EntgetAndPropertiesOfCoreEntities) {
  Fixture f;
  f.AddRegion(0, 0, 3000, 1000);
  simcad::QueueCommandText(f.sim,
                           L"(setq e (entlast)) (setq n 0) (foreach g (entget e) (if (= (car g) 10) (setq n (1+ n)))) "
                           L"(setq r (list (cdr (assoc 0 (entget e))) n)) (vl-load-com) "
                           L"(setq h (vla-get-Handle (vlax-ename->vla-object e))) (vla-get-Area (vlax-ename->vla-object e)) ");
  simcad::RunQueuedText(f.sim);
  std::wstring all = TranscriptLines(f.sim);
  EXPECT_TRUE(f.Transcribed(L"(\"LWPOLYLINE\" 4)")) << Narrow(all);
  EXPECT_TRUE(f.Transcribed(L"\"" + f.sim.entities.back().handle + L"\"")) << Narrow(all);
  EXPECT_TRUE(f.Transcribed(L"3.0e+006")) << Narrow(all);
}

TEST(LispBridge, LayerRulesAndUndoGroupsSeenFromAutoLisp) {
  Fixture f;
  f.AddRegion(0, 0, 3000, 1000);
  simcad::AddLayer(f.sim, L"FROZEN")->frozen = true;
  simcad::AddLayer(f.sim, L"LOCKED")->locked = true;
  f.sim.entities[0].layer = L"LOCKED";
  simcad::QueueCommandText(f.sim,
                           L"(setvar \"CLAYER\" \"FROZEN\") (vl-load-com) "
                           L"(vla-put-Layer (vlax-ename->vla-object (entlast)) \"0\") ");
  simcad::RunQueuedText(f.sim);
  std::wstring all = TranscriptLines(f.sim);
  EXPECT_TRUE(f.Transcribed(L"; error: AutoCAD variable setting rejected: \"CLAYER\" \"FROZEN\"")) << Narrow(all);
  EXPECT_TRUE(f.Transcribed(L"; error: Automation Error. On locked layer")) << Narrow(all);
  EXPECT_EQ(f.Var(L"CLAYER"), L"0");
  EXPECT_EQ(f.sim.entities[0].layer, L"LOCKED");
  EXPECT_TRUE(f.sim.undo.groups.empty()) << "refused changes make no group";

  // In a command, each command-s is a group of its own, and so is a setvar outside them;
  // UNDO Begin / End around them makes one.
  f.sim.entities[0].layer = L"0";
  simcad::QueueCommandText(f.sim,
                           L"(defun c:TWO () (setvar \"CECOLOR\" \"1\") "
                           L"(command-s \"_-boundary\" \"_A\" \"_O\" \"_P\" \"\" '(1000 500) \"\") "
                           L"(command-s \"_-boundary\" \"\") (princ)) TWO\n");
  simcad::RunQueuedText(f.sim);
  ASSERT_EQ(f.sim.undo.groups.size(), 3u) << Narrow(TranscriptLines(f.sim));
  EXPECT_EQ(f.sim.undo.groups[0].name, L"AutoLISP setvar CECOLOR");
  EXPECT_EQ(f.sim.undo.groups[1].name, L"-BOUNDARY");
  simcad::QueueCommandText(f.sim, L"u u ");
  simcad::RunQueuedText(f.sim);
  EXPECT_EQ(f.Live(simcad::EntityType::LwPolyline).size(), 1u);
  EXPECT_EQ(f.Var(L"CECOLOR"), L"1") << "two Us undo the two commands only";

  simcad::QueueCommandText(f.sim,
                           L"(defun c:WRAPPED () (command-s \"_.UNDO\" \"_BE\") (setvar \"CECOLOR\" \"2\") "
                           L"(command-s \"_-boundary\" \"_A\" \"_O\" \"_P\" \"\" '(1000 500) \"\") "
                           L"(command-s \"_.UNDO\" \"_E\") (princ)) WRAPPED\n");
  simcad::RunQueuedText(f.sim);
  EXPECT_EQ(f.Live(simcad::EntityType::LwPolyline).size(), 2u);
  simcad::QueueCommandText(f.sim, L"u ");
  simcad::RunQueuedText(f.sim);
  EXPECT_EQ(f.Live(simcad::EntityType::LwPolyline).size(), 1u);
  EXPECT_EQ(f.Var(L"CECOLOR"), L"1");
}

TEST(LispBridge, DetachingClearsTheHooks) {
  simcad::Sim sim;
  simcad::InitSim(sim);
  {
    LispBridgePtr bridge = AttachLispBridge(sim, LispBridgeHooks{});
    EXPECT_TRUE(static_cast<bool>(sim.evaluateLisp));
    EXPECT_TRUE(static_cast<bool>(sim.runLispCommand));
  }
  EXPECT_FALSE(static_cast<bool>(sim.evaluateLisp));
  EXPECT_FALSE(static_cast<bool>(sim.runLispCommand));
}

}  // namespace
