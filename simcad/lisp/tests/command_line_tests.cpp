// AutoLISP commands at the stand-in's command line: CMDACTIVE while they run, text that
// answers their prompts, Esc, picks that snap, the UCS, a command removed again, and an
// open that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simcad/lisp/bridge.h"

namespace {

struct Session {
  simcad::Sim sim;
  LispBridgeHooks hooks;
  LispBridgePtr bridge;
  // called at every prompt the person is asked; nothing = Esc
  std::function<std::optional<LispPointAnswer>(const LispPointRequest&)> person;
  int asked = 0;

  explicit Session(bool openFails = false) {
    simcad::InitSim(sim);
    simcad::AddPolylineEntity(sim, {{0, 0}, {2000, 0}, {2000, 1000}, {0, 1000}}, true, 0);
    hooks.getPoint = [this](const LispPointRequest& request) -> std::optional<LispPointAnswer> {
      ++asked;
      if (person) return person(request);
      return LispEscapeAnswer();
    };
    hooks.openFails = openFails;
    bridge = AttachLispBridge(sim, hooks);
  }

  void Type(const std::wstring& text) {
    simcad::QueueCommandText(sim, text);
    simcad::RunQueuedText(sim);
  }

  std::wstring Value(const std::wstring& expression) { return sim.evaluateLisp(expression).printed; }

  bool Transcribed(const std::wstring& text) const {
    for (const auto& line : sim.transcript)
      if (line.find(text) != std::wstring::npos) return true;
    return false;
  }
};

TEST(LispCommandLine, CmdActiveIsZeroAtGetpointAndOneDuringCommandSUnlessTheOldReadingIsAsked) {
  for (bool oldReading : {false, true}) {
    SCOPED_TRACE(oldReading ? "c: commands set CMDACTIVE" : "AutoCAD's reading");
    Session s;
    s.sim.lispCommandSetsCmdActive = oldReading;
    long atPrompt = -1, duringCommandS = -1;
    s.person = [&](const LispPointRequest&) -> std::optional<LispPointAnswer> {
      atPrompt = simcad::GetSysVar(s.sim, L"CMDACTIVE")->integer;
      return LispPickedPoint(1, 1);
    };
    s.sim.onTranscript = [&](const std::wstring& line) {
      if (line == L"Command: _.regen") duringCommandS = simcad::GetSysVar(s.sim, L"CMDACTIVE")->integer;
    };
    s.Type(L"(defun c:probe () (setq before (getvar \"CMDACTIVE\")) (getpoint \"p: \") (command-s \"_.regen\") (princ)) ");
    s.Type(L"probe\n");
    EXPECT_EQ(s.Value(L"before"), oldReading ? L"1" : L"0") << "getvar inside reads what GetVariable reads";
    EXPECT_EQ(atPrompt, oldReading ? 1 : 0);
    EXPECT_EQ(duringCommandS, 1);
    EXPECT_EQ(simcad::GetSysVar(s.sim, L"CMDACTIVE")->integer, 0);
  }
}

TEST(LispCommandLine, TextSentWhileTheCommandRunsAnswersItsPromptsInTheUcsOrTheWcs) {
  Session s;
  s.sim.ucsOrigin = simcad::Point3{100, 0, 0};
  s.Type(L"(defun c:two () (setq got (list (getpoint \"a: \") (getpoint \"b: \")))) ");
  s.Type(L"two\n5,5 *5,5 (getvar \"CMDACTIVE\") ");
  EXPECT_EQ(s.asked, 0) << "the text held both answers";
  EXPECT_EQ(s.Value(L"got"), L"((5.0 5.0 0.0) (-95.0 5.0 0.0))");
  EXPECT_TRUE(s.Transcribed(L"a: 5,5"));
  EXPECT_TRUE(s.Transcribed(L"b: *5,5"));
  EXPECT_TRUE(s.Transcribed(L"Command: (getvar \"CMDACTIVE\")")) << "what follows runs at the command line";
}

TEST(LispCommandLine, TextArrivingWhileThePromptWaitsIsReadByIt) {
  Session s;
  s.Type(L"(defun c:one () (setq got (getpoint \"a: \"))) ");
  s.person = [&](const LispPointRequest&) -> std::optional<LispPointAnswer> {
    if (s.asked > 1) return LispEscapeAnswer();
    simcad::QueueCommandText(s.sim, L"hello 7,8 ");  // typed while the prompt waits
    return std::nullopt;
  };
  s.Type(L"one\n");
  EXPECT_EQ(s.asked, 1);
  EXPECT_EQ(s.Value(L"got"), L"(7.0 8.0 0.0)");
  EXPECT_TRUE(s.Transcribed(L"Invalid point."));
}

TEST(LispCommandLine, EscInTheTextCancelsTheGetpointItsErrorRunsAndTheRestRunsAfter) {
  Session s;
  s.Type(L"(defun c:wait (/ *error*) (defun *error* (msg) (princ (strcat \"handled: \" msg))) (getpoint \"a: \") (princ \"not reached\")) ");
  s.person = [&](const LispPointRequest&) -> std::optional<LispPointAnswer> {
    simcad::QueueCommandText(s.sim, L"\x1b\x1b-boundary 5,5 \n");
    return std::nullopt;
  };
  s.Type(L"wait\n");
  EXPECT_TRUE(s.Transcribed(L"handled: Function cancelled"));
  EXPECT_EQ(std::count(s.sim.transcript.begin(), s.sim.transcript.end(), L"not reached"), 0);
  EXPECT_TRUE(s.Transcribed(L"a: *Cancel*"));
  EXPECT_EQ(simcad::ModelSpaceCount(s.sim), 2) << "the text after the two Esc traced the region";
  EXPECT_FALSE(simcad::IsCommandActive(s.sim));
}

TEST(LispCommandLine, PicksSnapToEndpointsUnlessNoneWasTypedAndComeBackInTheUcs) {
  struct Case { const char* name; std::wstring typedFirst; std::wstring got; };
  const std::vector<Case> cases = {
      {"snapped", L"", L"(1000.0 1000.0 0.0)"},
      {"NONe override typed first", L"_non ", L"(990.0 990.0 0.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    std::wstring error;
    ASSERT_TRUE(simcad::SetSysVar(s.sim, L"OSMODE", simcad::IntegerValue(1), &error));
    s.sim.snapDistance = 50;
    s.sim.ucsOrigin = simcad::Point3{1000, 0, 0};
    s.person = [](const LispPointRequest&) -> std::optional<LispPointAnswer> { return LispPickedPoint(1990, 990); };
    s.Type(L"(defun c:one () (setq got (getpoint \"a: \"))) ");
    s.Type(L"one\n" + c.typedFirst);
    EXPECT_EQ(s.Value(L"got"), c.got);
  }
}

TEST(LispCommandLine, EnterRepeatingACommandSetToNilIsAnUnknownCommand) {
  Session s;
  s.Type(L"(defun c:RunContinuousEarthworkLeader () (princ \"ran\") (princ)) ");
  s.Type(L"RunContinuousEarthworkLeader\n(setq c:RunContinuousEarthworkLeader nil) \n");
  EXPECT_TRUE(s.Transcribed(L"ran"));
  EXPECT_TRUE(s.Transcribed(L"Unknown command \"RUNCONTINUOUSEARTHWORKLEADER\""));
}

TEST(LispCommandLine, OpenCanBeMadeToFail) {
  Session s(true);
  EXPECT_EQ(s.Value(L"(open \"anything.txt\" \"a\")"), L"nil");
  EXPECT_TRUE(s.Transcribed(L"AutoLISP: open \"anything.txt\" \"a\" -> nil"));
}

}  // namespace
