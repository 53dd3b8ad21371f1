// Multileaders from AutoLISP on the stand-in's core: vla-AddMLeader and the ActiveX values it
// takes, the MLEADER command as the current multileader style shapes its prompts, command-s
// cancelling a command its arguments leave unfinished, and MLEADERLAYER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simcad/lisp/bridge.h"

namespace {

using Order = simcad::MLeaderStyleSettings::Order;

struct Session {
  simcad::Sim sim;
  LispBridgePtr bridge;

  Session() {
    simcad::InitSim(sim);
    for (const wchar_t* layer : {L"AREA_2500_4000", L"NOTES"}) simcad::AddLayer(sim, layer);
    LispBridgeHooks hooks;
    hooks.getPoint = [](const LispPointRequest&) -> std::optional<LispPointAnswer> { return LispEscapeAnswer(); };
    bridge = AttachLispBridge(sim, hooks);
  }

  // The value as the command line echoes it; an error as "; error: MESSAGE".
  std::wstring Eval(const std::wstring& expression) {
    std::size_t before = sim.transcript.size();
    simcad::LispOutcome outcome = sim.evaluateLisp(expression);
    if (outcome.ok) return outcome.printed;
    for (std::size_t i = before; i < sim.transcript.size(); ++i)
      if (sim.transcript[i].rfind(L"; error: ", 0) == 0) return sim.transcript[i];
    return L"; error: " + outcome.error;
  }

  std::vector<const simcad::Entity*> Leaders() const {
    std::vector<const simcad::Entity*> found;
    for (const auto& e : sim.entities)
      if (!e.erased && e.type == simcad::EntityType::MLeader) found.push_back(&e);
    return found;
  }

  std::wstring Transcript() const {
    std::wstring all;
    for (const auto& line : sim.transcript) all += line + L"\n";
    return all;
  }
};

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// The widely used way of making a labelled multileader without the command.
const wchar_t kAddLeader[] =
    L"(progn (vl-load-com)"
    L" (setq ms (vla-get-ModelSpace (vla-get-ActiveDocument (vlax-get-acad-object))))"
    L" (setq pts (vlax-make-safearray vlax-vbDouble '(0 . 5)))"
    L" (vlax-safearray-fill pts (append (trans '(10 20) 1 0) (trans '(300 400 0) 1 0)))"
    L" (setq ml (vla-AddMLeader ms (vlax-make-variant pts) 0))"
    L" (vla-put-ContentType ml acMTextContent)"
    L" (vla-put-TextString ml \"A=1.2\")"
    L" (vla-get-ObjectName ml))";

TEST(MLeaderLisp, AddMLeaderTakesWcsPointsUnderEveryDrawOrderAndPromptsNothing) {
  for (Order order : {Order::ArrowheadFirst, Order::LandingFirst, Order::ContentFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    Session s;
    s.sim.mleaderStyle.order = order;
    s.sim.ucsOrigin = simcad::Point3{1000, 0, 0};  // trans takes the points from this UCS to the WCS
    EXPECT_EQ(s.Eval(kAddLeader), L"\"AcDbMLeader\"") << Narrow(s.Transcript());
    ASSERT_EQ(s.Leaders().size(), 1u);
    const simcad::Entity& leader = *s.Leaders()[0];
    EXPECT_EQ(leader.arrowhead.x, 1010);
    EXPECT_EQ(leader.arrowhead.y, 20);
    EXPECT_EQ(leader.landing.x, 1300);
    EXPECT_EQ(leader.landing.y, 400);
    EXPECT_EQ(leader.contentType, 2);
    EXPECT_EQ(leader.textRaw, L"A=1.2");
    EXPECT_EQ(s.sim.pending, nullptr);
    EXPECT_EQ(s.Eval(L"(vla-get-TextString ml)"), L"\"A=1.2\"");
  }
}

TEST(MLeaderLisp, AddMLeaderKeepsMiddlePointsAndSetsAQuotedIndexSymbol) {
  Session s;
  EXPECT_EQ(s.Eval(L"(progn (vl-load-com) (setq i 7)"
                   L" (setq pts (vlax-make-safearray vlax-vbDouble '(0 . 8)))"
                   L" (vlax-safearray-fill pts '(0 0 0 5 5 0 9 5 0))"
                   L" (setq ml (vla-AddMLeader (vla-get-ModelSpace (vla-get-ActiveDocument (vlax-get-acad-object)))"
                   L"   pts 'i)) i)"),
            L"0");
  ASSERT_EQ(s.Leaders().size(), 1u);
  ASSERT_EQ(s.Leaders()[0]->leaderVertices.size(), 1u);
  EXPECT_EQ(s.Leaders()[0]->leaderVertices[0].x, 5);
  EXPECT_EQ(s.Leaders()[0]->landing.x, 9);
}

TEST(MLeaderLisp, ActiveXValuesAndRefusals) {
  Session s;
  s.Eval(L"(vl-load-com)");
  s.Eval(kAddLeader);
  struct Case {
    const wchar_t* expression;
    const wchar_t* shown;
  } cases[] = {
      {L"(type (vlax-make-safearray vlax-vbDouble '(0 . 2)))", L"SAFEARRAY"},
      {L"(vlax-safearray->list (vlax-safearray-fill (vlax-make-safearray vlax-vbDouble '(0 . 2)) '(1 2)))",
       L"(1.0 2.0 0.0)"},
      {L"(vlax-safearray->list (vlax-variant-value (vlax-3d-point 1 2)))", L"(1.0 2.0 0.0)"},
      {L"(vlax-variant-type (vlax-3d-point '(1 2 3)))", L"8197"},
      {L"(vlax-3d-point '(1 2 3))", L"#<variant 8197 ...>"},
      {L"(vlax-make-variant \"x\")", L"#<variant 8 \"x\">"},
      {L"(type (vlax-make-variant 1))", L"VARIANT"},
      {L"ms", L"#<VLA-OBJECT IAcadModelSpace 0000000000000003>"},
      {L"(progn (vlax-put-property ml 'TextString \"B\") (vlax-get-property ml \"TextString\"))", L"\"B\""},
      {L"(vlax-release-object ml)", L"nil"},
      {L"(vlax-variant-value (vlax-make-variant 2.5))", L"2.5"},
      {L"(vlax-safearray-fill (vlax-make-safearray vlax-vbDouble '(0 . 1)) '(1 2 3))", L"; error: Too many elements"},
      {L"(vlax-safearray-fill (vlax-make-safearray vlax-vbDouble '(0 . 1)) '(\"a\"))",
       L"; error: lisp value has no coercion to VARIANT with this type:  \"a\""},
      {L"(trans '(5 5 0) 0 1)", L"(5.0 5.0 0.0)"},
      {L"(vla-get-ContentType ml)", L"2"},
      {L"(progn (vla-put-ContentType ml 0) (vla-get-ContentType ml))", L"0"},
      {L"(vla-put-ContentType ml 5)", L"; error: ActiveX Server returned an error: The parameter is incorrect"},
      {L"(progn (vla-put-Layer ml \"NOTES\") (vla-get-Layer ml))", L"\"NOTES\""},
      {L"(progn (vla-put-ScaleFactor ml 50.0) (vla-get-ScaleFactor ml))", L"50.0"},
      {L"(vla-put-NoSuchProperty ml 1)", L"; error: ActiveX Server returned the error: unknown name: NOSUCHPROPERTY"},
      {L"(vl-catch-all-error-p (vl-catch-all-apply 'vla-put-NoSuchProperty (list ml 1)))", L"T"},
      {L"(vl-catch-all-error-p (vl-catch-all-apply 'vla-put-TextHeight (list ml 4.0)))", L"nil"},
      {L"(vla-AddMLeader ms (vlax-3d-point 0 0) 0)",
       L"; error: ActiveX Server returned an error: The parameter is incorrect"},
      {L"(vla-AddMLeader ms '(0 0 0 1 1 0) 0)",
       L"; error: lisp value has no coercion to VARIANT with this type:  (0 0 0 1 1 0)"},
      {L"(vla-AddMLeader (vlax-get-acad-object) pts 0)",
       L"; error: ActiveX Server returned the error: unknown name: AddMLeader"},
      {L"(vla-no-such-method ms)", L"; error: no function definition: VLA-NO-SUCH-METHOD"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Eval(c.expression), c.shown) << Narrow(c.expression);
  EXPECT_EQ(s.Leaders().size(), 1u);  // the refused AddMLeader calls made nothing
  EXPECT_EQ(s.Eval(L"(vl-catch-all-error-p (vl-catch-all-apply 'vla-AddMLeader (list ms pts 0)))"), L"nil");
  EXPECT_EQ(s.Leaders().size(), 2u);
}

TEST(MLeaderLisp, ActiveXFunctionsNeedVlLoadCom) {
  Session s;
  EXPECT_EQ(s.Eval(L"(vlax-get-acad-object)"), L"; error: no function definition: VLAX-GET-ACAD-OBJECT");
  EXPECT_EQ(s.Eval(L"(vla-AddMLeader nil nil 0)"), L"; error: no function definition: VLA-ADDMLEADER");
}

TEST(MLeaderLisp, NewLeadersGoOnMLeaderLayerWhateverClayerSays) {
  Session s;
  s.Eval(L"(setvar \"CLAYER\" \"AREA_2500_4000\")");
  EXPECT_EQ(s.Eval(L"(getvar \"MLEADERLAYER\")"), L"\"\"");
  s.Eval(kAddLeader);
  EXPECT_EQ(s.Eval(L"(setvar \"MLEADERLAYER\" \"notes\")"), L"\"notes\"");
  EXPECT_EQ(s.Eval(L"(getvar \"MLEADERLAYER\")"), L"\"NOTES\"");  // the layer's own spelling
  s.Eval(kAddLeader);
  EXPECT_EQ(s.Eval(L"(command-s \"_.mleader\" \"_non\" '(0 0) \"_non\" '(5 5) \"T\")"), L"nil");
  EXPECT_EQ(s.Eval(L"(setvar \"MLEADERLAYER\" \"NO_SUCH_LAYER\")"),
            L"; error: AutoCAD variable setting rejected: \"MLEADERLAYER\" \"NO_SUCH_LAYER\"");
  ASSERT_EQ(s.Leaders().size(), 3u);
  EXPECT_EQ(s.Leaders()[0]->layer, L"AREA_2500_4000");
  EXPECT_EQ(s.Leaders()[1]->layer, L"NOTES");
  EXPECT_EQ(s.Leaders()[2]->layer, L"NOTES");
}

// What MLEADER asked and was answered, as the transcript shows it, from its start on.
std::wstring CommandLines(const Session& s, std::size_t from) {
  std::wstring lines;
  for (std::size_t i = from; i < s.sim.transcript.size(); ++i) {
    const std::wstring& line = s.sim.transcript[i];
    if (line.rfind(L"undo:", 0) == 0) continue;
    lines += line + L"\n";
  }
  return lines;
}

const wchar_t kArrow[] = L"Specify leader arrowhead location or [leader Landing first/Content first/Options] <Options>:";
const wchar_t kLandingFirst[] = L"Specify leader landing location or [leader arrowHead first/Content first/Options] <Options>:";
const wchar_t kContentFirst[] = L"Specify first corner of text or [leader arrowHead first/leader Landing first/Options] <Options>:";

TEST(MLeaderLisp, MLeaderPromptsFollowTheStyle) {
  struct Case {
    const char* name;
    Order order;
    int points;
    int content;
    const wchar_t* call;       // the command-s arguments after "_.mleader"
    std::wstring prompts;      // the transcript from the command's start
    simcad::Point3 arrowhead, landing;
    std::size_t middle;        // leader vertices between them
    const wchar_t* text;
  };
  const std::wstring cmd = L"Command: _.mleader\n";
  Case cases[] = {
      {"arrowhead first", Order::ArrowheadFirst, 2, 2, L"'(0 0) '(50 40) \"TEMP\"",
       cmd + kArrow + L" 0,0,0\nSpecify leader landing location: 50,40,0\nEnter text: TEMP\n",
       {0, 0, 0}, {50, 40, 0}, 0, L"TEMP"},
      {"landing first", Order::LandingFirst, 2, 2, L"'(50 40) '(0 0) \"TEMP\"",
       cmd + kLandingFirst + L" 50,40,0\nSpecify leader arrowhead location: 0,0,0\nEnter text: TEMP\n",
       {0, 0, 0}, {50, 40, 0}, 0, L"TEMP"},
      {"content first", Order::ContentFirst, 2, 2, L"'(60 50) '(90 30) \"TEMP\" '(0 0)",
       cmd + kContentFirst + L" 60,50,0\nSpecify opposite corner: 90,30,0\nEnter text: TEMP\n"
             L"Specify leader arrowhead location: 0,0,0\n",
       {0, 0, 0}, {60, 40, 0}, 0, L"TEMP"},
      {"content none", Order::ArrowheadFirst, 2, 0, L"'(0 0) '(50 40)",
       cmd + kArrow + L" 0,0,0\nSpecify leader landing location: 50,40,0\n", {0, 0, 0}, {50, 40, 0}, 0, L""},
      {"three points, all given", Order::ArrowheadFirst, 3, 2, L"'(0 0) '(20 30) '(50 30) \"T\"",
       cmd + kArrow + L" 0,0,0\nSpecify next point: 20,30,0\nSpecify next point: 50,30,0\nEnter text: T\n",
       {0, 0, 0}, {50, 30, 0}, 1, L"T"},
      {"five points, Enter after two", Order::LandingFirst, 5, 2, L"'(50 30) '(0 0) \"\" \"T\"",
       cmd + kLandingFirst + L" 50,30,0\nSpecify next point: 0,0,0\nSpecify next point: \nEnter text: T\n",
       {0, 0, 0}, {50, 30, 0}, 0, L"T"},
      {"switched to landing first at the prompt", Order::ArrowheadFirst, 2, 2, L"\"_L\" '(50 40) '(0 0) \"T\"",
       cmd + kArrow + L" _L\n" + kLandingFirst + L" 50,40,0\nSpecify leader arrowhead location: 0,0,0\nEnter text: T\n",
       {0, 0, 0}, {50, 40, 0}, 0, L"T"},
      {"switched to arrowhead first at the prompt", Order::ContentFirst, 2, 2, L"\"_H\" '(0 0) '(50 40) \"T\"",
       cmd + kContentFirst + L" _H\n" + kArrow + L" 0,0,0\nSpecify leader landing location: 50,40,0\nEnter text: T\n",
       {0, 0, 0}, {50, 40, 0}, 0, L"T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.sim.mleaderStyle.order = c.order;
    s.sim.mleaderStyle.maxPoints = c.points;
    s.sim.mleaderStyle.contentType = c.content;
    std::size_t from = s.sim.transcript.size();
    EXPECT_EQ(s.Eval(std::wstring(L"(command-s \"_.mleader\" ") + c.call + L")"), L"nil");
    EXPECT_EQ(CommandLines(s, from), c.prompts);
    ASSERT_EQ(s.Leaders().size(), 1u) << Narrow(s.Transcript());
    const simcad::Entity& leader = *s.Leaders()[0];
    EXPECT_EQ(leader.arrowhead.x, c.arrowhead.x);
    EXPECT_EQ(leader.arrowhead.y, c.arrowhead.y);
    EXPECT_EQ(leader.landing.x, c.landing.x);
    EXPECT_EQ(leader.landing.y, c.landing.y);
    EXPECT_EQ(leader.leaderVertices.size(), c.middle);
    EXPECT_EQ(leader.contentType, c.content);
    EXPECT_EQ(leader.textRaw, c.text);
    EXPECT_EQ(s.sim.pending, nullptr);
  }
}

// The routine's call today, under both readings of the text prompt.
const wchar_t kRoutineCall[] = L"(command-s \"_.mleader\" \"_non\" '(0 0) \"_non\" '(50 40) \"TEMP\")";

TEST(MLeaderLisp, TextNeedingEnterLeavesTheRoutinesCallUnfinishedAndCommandSFails) {
  Session s;
  s.sim.mleaderTextNeedsEnter = true;
  EXPECT_EQ(s.Eval(kRoutineCall), L"; error: command did not finish: MLEADER");
  EXPECT_TRUE(s.Leaders().empty());
  EXPECT_EQ(s.sim.pending, nullptr);                    // cancelled, not left waiting
  EXPECT_EQ(simcad::GetSysVar(s.sim, L"CMDACTIVE")->integer, 0);
  EXPECT_NE(s.Transcript().find(L"Enter text: *Cancel*"), std::wstring::npos) << Narrow(s.Transcript());
  // With the closing "" the lines make the text.
  EXPECT_EQ(s.Eval(L"(command-s \"_.mleader\" \"_non\" '(0 0) \"_non\" '(50 40) \"A=\" \"1.2\" \"\")"), L"nil");
  ASSERT_EQ(s.Leaders().size(), 1u);
  EXPECT_EQ(s.Leaders()[0]->textRaw, L"A=\\P1.2");
  // The default reading: the string is the whole text.
  Session plain;
  EXPECT_EQ(plain.Eval(kRoutineCall), L"nil");
  ASSERT_EQ(plain.Leaders().size(), 1u);
  EXPECT_EQ(plain.Leaders()[0]->textRaw, L"TEMP");
}

TEST(MLeaderLisp, CommandSCancelledByRunningOutReachesTheCallingCommandsErrorHandler) {
  for (Order order : {Order::ArrowheadFirst, Order::LandingFirst, Order::ContentFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    Session s;
    s.sim.mleaderStyle.order = order;
    s.Eval(L"(defun c:LABEL ( / *error* done)"
           L"  (defun *error* (msg) (setq caught msg) (princ (strcat \"\\nhandled: \" msg)) (princ))"
           L"  (command-s \"_.mleader\" \"_non\" '(0 0) \"_non\" '(50 40) \"TEMP\")"
           L"  (setq reached T))");
    s.Eval(L"(setq caught nil reached nil)");
    ASSERT_TRUE(s.sim.runLispCommand(L"LABEL"));
    // Arrowhead and landing first the call is complete; content first the text box takes the
    // two points, "TEMP" is the text, and the leader's arrowhead is still asked for.
    bool complete = order != Order::ContentFirst;
    EXPECT_EQ(s.Eval(L"caught"), complete ? L"nil" : L"\"command did not finish: MLEADER\"") << Narrow(s.Transcript());
    EXPECT_EQ(s.Eval(L"reached"), complete ? L"T" : L"nil");
    EXPECT_EQ(s.Leaders().size(), complete ? 1u : 0u);
    EXPECT_EQ(s.sim.pending, nullptr);
  }
}

}  // namespace
