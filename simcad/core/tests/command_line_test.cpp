// The command line: splitting text into inputs and expressions, queued runs, the AutoLISP
// hooks, repeat by Enter, unknown commands.
#include <gtest/gtest.h>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

struct TokenCase {
  const char* name;
  std::wstring text;
  std::vector<std::pair<CommandLineToken::Kind, std::wstring>> tokens;
  std::wstring left;  // what stays queued
};

constexpr auto I = CommandLineToken::Kind::Input;
constexpr auto L = CommandLineToken::Kind::Lisp;

TEST(CommandLineTokens, SplitAsTheCommandLineReadsThem) {
  const std::vector<TokenCase> cases = {
      {"boundary text of button one", L"-boundary a o p  1234.500,-20.000 \n",
       {{I, L"-boundary"}, {I, L"a"}, {I, L"o"}, {I, L"p"}, {I, L""},
        {I, L"1234.500,-20.000"}, {I, L""}},
       L""},
      {"three expressions and the blank that submits the last",
       L"(setvar \"CECOLOR\" \"BYLAYER\")(setvar \"CELTYPE\" \"BYLAYER\")(setvar \"CELWEIGHT\" -1) ",
       {{L, L"(setvar \"CECOLOR\" \"BYLAYER\")"}, {L, L"(setvar \"CELTYPE\" \"BYLAYER\")"},
        {L, L"(setvar \"CELWEIGHT\" -1)"}},
       L""},
      {"multi-line definition with strings, escapes and comments, then the command name",
       L"(defun c:X ( / a)\n  (setq a \"\n1/2: \") ; a ) in a comment\n"
       L"  (princ \"say \\\"hi\\\" (\") ;| ) block ( |;\n)\nX\n",
       {{L, L"(defun c:X ( / a)\n  (setq a \"\n1/2: \") ; a ) in a comment\n"
            L"  (princ \"say \\\"hi\\\" (\") ;| ) block ( |;\n)"},
        {I, L"X"}},
       L""},
      {"CR LF is one Enter", L"line\r\n\r\n", {{I, L"line"}, {I, L""}}, L""},
      {"input without a terminator waits", L"circle 1,1 circ", {{I, L"circle"}, {I, L"1,1"}},
       L"circ"},
      {"unclosed expression waits", L"(setq a \"x)\" ", {}, L"(setq a \"x)\" "},
      {"unclosed string waits", L"(princ \"abc) ", {}, L"(princ \"abc) "},
      {"expression directly followed by a command", L"(foo)bar ", {{L, L"(foo)"}, {I, L"bar"}},
       L""},
      {"variable value with !", L"!pt1 ", {{L, L"pt1"}}, L""},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = c.text;
    CommandLineToken token;
    std::vector<std::pair<CommandLineToken::Kind, std::wstring>> got;
    while (TakeCommandLineToken(text, &token)) got.emplace_back(token.kind, token.text);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(text, c.left);
  }
}

TEST(ParsePoint, AcceptsTheTypedFormsOnly) {
  struct Case { std::wstring text; bool ok; Point3 p; };
  const std::vector<Case> cases = {
      {L"1234.500,-20.000", true, {1234.5, -20, 0}},
      {L"1,2,3", true, {1, 2, 3}},
      {L"-.5,+2.", true, {-0.5, 2, 0}},
      {L"1e3,2E-1", true, {1000, 0.2, 0}},
      {L"1", false, {}},
      {L"1,2,3,4", false, {}},
      {L"1,,2", false, {}},
      {L"a,b", false, {}},
      {L"1 ,2", false, {}},
      {L"1,2x", false, {}},
      {L"0x10,1", false, {}},
      {L"inf,1", false, {}},
      {L"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    Point3 p{-9, -9, -9};
    ASSERT_EQ(ParsePointText(c.text, &p), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(p.x, c.p.x);
      EXPECT_DOUBLE_EQ(p.y, c.p.y);
      EXPECT_DOUBLE_EQ(p.z, c.p.z);
    }
  }
}

TEST(CommandLine, ButtonOneTextTracesTheRegionAndLeavesTheCommandLineIdle) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  std::vector<std::wstring> evaluated;
  sim.evaluateLisp = [&](const std::wstring& text) {
    evaluated.push_back(text);
    return LispOutcome{};
  };
  QueueCommandText(sim, L"(setvar \"CECOLOR\" \"BYLAYER\")(setvar \"CELTYPE\" \"BYLAYER\")"
                        L"(setvar \"CELWEIGHT\" -1) ");
  std::vector<std::wstring> ended;
  sim.onTypedCommandEnd = [&](const std::wstring& command) {
    ended.push_back(command + L" CMDACTIVE " + std::to_wstring(GetSysVar(sim, L"CMDACTIVE")->integer));
  };
  QueueCommandText(sim, L"-boundary a o p  1250.000,5000.000 \n");
  EXPECT_EQ(ModelSpaceCount(sim), 1) << "nothing runs before the shell reads the queue";
  RunQueuedText(sim);

  EXPECT_EQ(evaluated.size(), 3u);
  ASSERT_EQ(ModelSpaceCount(sim), 2);
  const Entity& traced = *ModelSpaceItem(sim, 1);
  EXPECT_EQ(traced.type, EntityType::LwPolyline);
  EXPECT_TRUE(traced.closed);
  EXPECT_EQ(traced.vertices.size(), 4u);
  EXPECT_TRUE(TranscriptHas(sim, L"BOUNDARY created 1 polyline"));
  EXPECT_EQ(ended, (std::vector<std::wstring>{L"-BOUNDARY CMDACTIVE 1"})) << "told before CMDACTIVE drops";
  EXPECT_FALSE(IsCommandActive(sim));
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
  EXPECT_EQ(CurrentPrompt(sim), L"Command:");

  // One line feed more is an Enter at the empty command prompt: -BOUNDARY again, waiting.
  QueueCommandText(sim, L"\n");
  RunQueuedText(sim);
  EXPECT_TRUE(IsCommandActive(sim));
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 1);
  EXPECT_EQ(CurrentPrompt(sim), L"Specify internal point or [Advanced options]:");
  CancelCommand(sim);
  EXPECT_FALSE(IsCommandActive(sim));
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
  EXPECT_EQ(ModelSpaceCount(sim), 2);
}

TEST(CommandLine, TextForAWaitingCommandAnswersItsPrompts) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  QueueCommandText(sim, L"-BOUNDARY ");
  RunQueuedText(sim);
  ASSERT_TRUE(IsCommandActive(sim));
  QueueCommandText(sim, L"5,5 ");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 1) << "created only when the point prompt gets its Enter";
  QueueCommandText(sim, L"\n");
  RunQueuedText(sim);
  EXPECT_FALSE(IsCommandActive(sim));
  EXPECT_EQ(ModelSpaceCount(sim), 2);
}

TEST(CommandLine, UnknownCommandsAndBadInputAreReportedAndCreateNothing) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  QueueCommandText(sim, L"frobnicate -boundary xyz 1,2,3,4 a q \n20,20 \n");
  RunQueuedText(sim);
  EXPECT_TRUE(TranscriptHas(sim, L"Unknown command \"FROBNICATE\".  Press F1 for help."));
  EXPECT_TRUE(TranscriptHas(sim, L"Point or option keyword required."));
  EXPECT_TRUE(TranscriptHas(sim, L"Invalid option keyword."));
  EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_FALSE(IsCommandActive(sim));
}

TEST(CommandLine, NamesIgnoreCaseAndTheUnderscoreAndDotPrefixes) {
  for (const wchar_t* name : {L"-boundary", L"_-BOUNDARY", L"._-Boundary", L"_.-boundary"}) {
    Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
    QueueCommandText(sim, std::wstring(name) + L" 5,5 \n");
    RunQueuedText(sim);
    EXPECT_EQ(ModelSpaceCount(sim), 2) << std::string(name, name + wcslen(name));
  }
}

TEST(CommandLine, EnterAtAnEmptyPromptRepeatsTheLastCommandOrDoesNothing) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10), Rectangle(20, 0, 30, 10)});
  QueueCommandText(sim, L"\n");
  RunQueuedText(sim);
  EXPECT_FALSE(IsCommandActive(sim));
  QueueCommandText(sim, L"-boundary 5,5 \n\n25,5 \n");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 4);
  EXPECT_FALSE(IsCommandActive(sim));
}

TEST(CommandLine, WithoutAnEvaluatorExpressionsAreReportedAndTheRestRuns) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  QueueCommandText(sim, L"(setvar \"CMDECHO\" 0) -boundary 5,5 \n");
  RunQueuedText(sim);
  EXPECT_TRUE(TranscriptHas(sim, L"; error: AutoLISP is not available here"));
  EXPECT_EQ(ModelSpaceCount(sim), 2);
}

TEST(CommandLine, EvaluatorErrorsAreShownTheWayAutoCADShowsThem) {
  Sim sim = DrawingWith({});
  sim.evaluateLisp = [](const std::wstring&) {
    LispOutcome outcome;
    outcome.ok = false;
    outcome.error = L"no function definition: FOO";
    return outcome;
  };
  QueueCommandText(sim, L"(foo) ");
  RunQueuedText(sim);
  EXPECT_TRUE(TranscriptHas(sim, L"; error: no function definition: FOO"));
}

TEST(CommandLine, AnExpressionAtAPromptAnswersItWithItsValue) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  sim.evaluateLisp = [](const std::wstring& text) {
    LispOutcome outcome;
    if (text == L"(getvar \"LASTPOINT\")") {
      outcome.hasInput = true;
      outcome.input = PointInput(5, 5);
    }
    return outcome;  // anything else: nil, which leaves the prompt waiting
  };
  QueueCommandText(sim, L"-boundary (princ) (getvar \"LASTPOINT\") \n");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 2);
  EXPECT_FALSE(IsCommandActive(sim));
}

TEST(CommandLine, AutoLispCommandShowsInCmdActiveOnlyUnderTheOldReadingAndTheQueueWaitsForIt) {
  for (bool lispSetsCmdActive : {false, true}) {
    SCOPED_TRACE(lispSetsCmdActive ? "CMDACTIVE set by c: commands" : "AutoCAD's reading");
    Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
    sim.lispCommandSetsCmdActive = lispSetsCmdActive;
    std::vector<std::wstring> ran;
    long cmdActiveInside = -1;
    sim.runLispCommand = [&](const std::wstring& name) {
      if (name != L"RUNCONTINUOUSEARTHWORKLEADER") return false;
      ran.push_back(name);
      cmdActiveInside = GetSysVar(sim, L"CMDACTIVE")->integer;
      EXPECT_TRUE(IsCommandActive(sim));
      // A message loop nested in the command may call the runner again: it must not re-enter.
      QueueCommandText(sim, L"-boundary 5,5 \n");
      RunQueuedText(sim);
      EXPECT_EQ(ModelSpaceCount(sim), 1);
      return true;
    };
    QueueCommandText(sim, L"RunContinuousEarthworkLeader\nnosuchthing ");
    RunQueuedText(sim);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(cmdActiveInside, lispSetsCmdActive ? 1 : 0);
    EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
    EXPECT_TRUE(TranscriptHas(sim, L"Unknown command \"NOSUCHTHING\""));
    EXPECT_EQ(ModelSpaceCount(sim), 2) << "text queued during the command runs after it";
    EXPECT_EQ(sim.lastCommand, L"-BOUNDARY");
  }
}

}  // namespace
}  // namespace simcad

namespace simcad {
namespace {

TEST(CommandLine, AMultiLineExpressionIsTranscribedOnOneLine) {
  Sim sim = DrawingWith({});
  std::wstring received;
  sim.evaluateLisp = [&](const std::wstring& text) {
    received = text;
    return LispOutcome{};
  };
  QueueCommandText(sim, L"(princ \"a\nb\")\r\n");
  RunQueuedText(sim);
  EXPECT_EQ(received, L"(princ \"a\nb\")") << "the evaluator gets the text as sent";
  EXPECT_TRUE(TranscriptHas(sim, L"Command: (princ \"a\\nb\")"));
  EXPECT_EQ(TranscriptText(sim).find("\nb"), std::string::npos);
}

}  // namespace
}  // namespace simcad
