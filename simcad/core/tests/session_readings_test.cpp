// Readings a session of the stand-in can be started with: a localized AutoCAD's keywords,
// undo control (UNDOCTL, undo turned off), a layout tab (TILEMODE 0) and the space a
// command draws into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

void Type(Sim& sim, const std::wstring& text) {
  QueueCommandText(sim, text);
  RunQueuedText(sim);
}

long UndoCtl(const Sim& sim) {
  const SysVar* value = GetSysVar(sim, L"UNDOCTL");
  return value ? value->integer : -1;
}

// ---- Keywords in the local language -----------------------------------------------------

// Unprefixed English keywords are refused at each kind of prompt (a point prompt with
// keywords, a keyword prompt) and the prompt stays; "_A", "_I", "_N" are taken. The command
// name itself is accepted without "_".
TEST(Localized, UnprefixedKeywordsAreRefusedAndUnderscoredOnesTaken) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(40, 40, 60, 60)});
  sim.localizedKeywords = true;
  Type(sim, L"-boundary a ");
  EXPECT_TRUE(TranscriptHas(sim, L"Point or option keyword required."));
  EXPECT_EQ(CurrentPrompt(sim), L"Specify internal point or [Advanced options]:");
  Type(sim, L"_A i ");
  EXPECT_TRUE(TranscriptHas(sim, L"Invalid option keyword."));
  EXPECT_EQ(CurrentPrompt(sim), L"Enter an option [Boundary set/Island detection/Object type]:");
  Type(sim, L"_I n _N   10,10 \n");  // Enter at the ray casting and at the options prompt
  EXPECT_FALSE(IsCommandActive(sim));
  EXPECT_FALSE(sim.boundaryIslandDetection) << "_I _N turned island detection off";
  EXPECT_TRUE(TranscriptHas(sim, L"BOUNDARY created 1 polyline"));

  // command-s with the tool's unprefixed answers does not finish under this reading.
  std::wstring error;
  EXPECT_FALSE(RunCommand(sim, Inputs({TextInput(L"-boundary"), TextInput(L"a"), TextInput(L"o"),
                                       TextInput(L"p"), TextInput(L""), PointInput(10, 10), TextInput(L"")}),
                          &error));
  // The English reading takes them.
  sim.localizedKeywords = false;
  EXPECT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), TextInput(L"a"), TextInput(L"o"),
                                      TextInput(L"p"), TextInput(L""), PointInput(10, 10), TextInput(L"")}),
                         &error))
      << ToUtf8(error);
}

TEST(Localized, OtherPromptsTakeOnlyUnderscoredKeywordsToo) {
  Sim sim = DrawingWith({});
  sim.localizedKeywords = true;
  Type(sim, L"line 0,0 10,0 10,10 c ");
  EXPECT_TRUE(IsCommandActive(sim)) << "c is no keyword in the local language";
  Type(sim, L"_C ");
  EXPECT_FALSE(IsCommandActive(sim));
  int lines = 0;
  for (const Entity& e : sim.entities) lines += e.type == EntityType::Line ? 1 : 0;
  EXPECT_EQ(lines, 3);
  Type(sim, L"undo be ");
  EXPECT_EQ(sim.undo.marks, 0);
  Type(sim, L"\x1b_undo _BE ");
  EXPECT_EQ(sim.undo.marks, 1);
}

// ---- Undo control -----------------------------------------------------------------------

TEST(UndoControl, UndoCtlShowsUndoOnAndAnOpenGroup) {
  Sim sim = DrawingWith({});
  EXPECT_EQ(UndoCtl(sim), 1);
  StartUndoMark(sim);
  EXPECT_EQ(UndoCtl(sim), 1 | 8);
  StartUndoMark(sim);
  EndUndoMark(sim);
  EXPECT_EQ(UndoCtl(sim), 1 | 8) << "the outer mark is still open";
  EndUndoMark(sim);
  EXPECT_EQ(UndoCtl(sim), 1);
  Type(sim, L"_.undo _be ");
  EXPECT_EQ(UndoCtl(sim), 9);
  Type(sim, L"_.undo _e ");
  EXPECT_EQ(UndoCtl(sim), 1);
  std::wstring error;
  EXPECT_FALSE(SetSysVar(sim, L"UNDOCTL", IntegerValue(0), &error)) << "read-only";
  EXPECT_FALSE(sim.undo.groups.empty());
  for (const UndoGroup& group : sim.undo.groups) EXPECT_EQ(group.sysvarsBefore.count(L"UNDOCTL"), 0u);
}

TEST(UndoControl, WithUndoOffMarksAndUDoNothing) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  sim.undoOff = true;
  EXPECT_EQ(UndoCtl(sim), 0);
  StartUndoMark(sim);
  EXPECT_EQ(UndoCtl(sim), 0);
  AddLineEntity(sim, {0, 0, 0}, {5, 5, 0});
  EndUndoMark(sim);
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.line"), PointInput(0, 0), PointInput(1, 1), TextInput(L"")}), &error));
  EXPECT_TRUE(sim.undo.groups.empty());
  Type(sim, L"_u ");
  EXPECT_TRUE(TranscriptHas(sim, L"U command disabled."));
  EXPECT_EQ(ModelSpaceCount(sim), 3) << "nothing undone";
}

// ---- Layouts ----------------------------------------------------------------------------

// On a layout the trace goes into paper space: model space keeps only what it had.
TEST(Layout, OnALayoutTheTraceAndTypedLinesGoIntoPaperSpace) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100)});
  std::wstring error;
  ASSERT_FALSE(SetSysVar(sim, L"TILEMODE", IntegerValue(2), &error));
  ASSERT_TRUE(SetSysVar(sim, L"TILEMODE", IntegerValue(0), &error)) << ToUtf8(error);
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_O"),
                                      TextInput(L"_P"), TextInput(L""), PointInput(50, 50), TextInput(L"")}),
                         &error))
      << ToUtf8(error);
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  ASSERT_EQ(PaperSpaceCount(sim), 1);
  EXPECT_EQ(PaperSpaceItem(sim, 0)->type, EntityType::LwPolyline);
  EXPECT_EQ(PaperSpaceItem(sim, 0)->vertices.size(), 4u);
  EXPECT_EQ(PaperSpaceItem(sim, 1), nullptr);
  Type(sim, L"line 0,0 5,5 \n");
  EXPECT_EQ(PaperSpaceCount(sim), 2);
  // Drawn from automation, an entity goes into model space whatever the tab.
  AddLineEntity(sim, {0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(ModelSpaceCount(sim), 2);

  // The space goes out with the drawing and comes back in.
  std::string dxf = WriteDxfText(sim);
  Sim back;
  InitSim(back);
  ASSERT_TRUE(ReadDxfText(back, dxf, &error));
  EXPECT_EQ(ModelSpaceCount(back), 2);
  EXPECT_EQ(PaperSpaceCount(back), 2);
  EXPECT_NE(StateJson(sim).find("\"space\": \"paper\""), std::string::npos);
  if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") == 0) {
    std::string path = "/tmp/simcad_core_" + std::to_string(::getpid()) + "_layout.dxf";
    ASSERT_TRUE(WriteWholeFile(FromUtf8(path), dxf));
    std::string script =
        "/usr/bin/python3 -c \"import ezdxf,sys\n"
        "d = ezdxf.readfile(sys.argv[1])\n"
        "assert len(d.modelspace()) == 2 and len(d.layout('Layout1')) == 2, (len(d.modelspace()), len(d.layout('Layout1')))\n"
        "a = d.audit()\n"
        "assert not a.has_errors, [str(e.message) for e in a.errors]\n"
        "\" " + path;
    EXPECT_EQ(std::system(script.c_str()), 0);
    std::remove(path.c_str());
  }

  // Undone, the trace leaves paper space.
  ASSERT_TRUE(SetSysVar(sim, L"TILEMODE", IntegerValue(1), &error));
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), PointInput(50, 50), TextInput(L"")}), &error));
  EXPECT_EQ(ModelSpaceCount(sim), 3) << "on the Model tab it goes into model space again";
}

}  // namespace
}  // namespace simcad
