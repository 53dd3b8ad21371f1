// Files: DXF in and out (checked against ezdxf where it is installed), the state file and
// the transcript.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

std::wstring Fixture(const char* name) {
  return FromUtf8(std::string(SIMCAD_FIXTURES) + "/" + name);
}

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/simcad_core_" + std::to_string(::getpid()) + "_" +
         name;
}

// Runs python3 with ezdxf on the file; skips when ezdxf is not installed.
bool EzdxfAvailable() {
  return std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") == 0;
}

Sim LoadFixture() {
  Sim sim;
  InitSim(sim);
  std::wstring error;
  EXPECT_TRUE(ReadDxfFile(sim, Fixture("two_rooms.dxf"), &error)) << ToUtf8(error);
  return sim;
}

TEST(DxfRead, LayersWithColoursAndTheEntitiesOfTheFixture) {
  Sim sim = LoadFixture();
  ASSERT_EQ(sim.layers.size(), 3u);
  EXPECT_EQ(FindLayer(sim, L"WALLS")->color, 5);
  EXPECT_EQ(FindLayer(sim, L"AREA_LINE")->color, 2) << "a layer that is off keeps its colour";
  ASSERT_EQ(sim.entities.size(), 3u);
  const Entity& room = sim.entities[0];
  EXPECT_EQ(room.type, EntityType::LwPolyline);
  EXPECT_TRUE(room.closed);
  EXPECT_EQ(room.handle, L"2A");
  EXPECT_EQ(room.layer, L"WALLS");
  EXPECT_EQ(room.vertices.size(), 4u);
  EXPECT_DOUBLE_EQ(PolylineArea(room), 25000000);
  EXPECT_FALSE(sim.entities[1].closed);
  EXPECT_EQ(sim.entities[1].color, 1);
  const Entity& line = sim.entities[2];
  EXPECT_EQ(line.type, EntityType::Line);
  EXPECT_DOUBLE_EQ(line.end.x, 100);
  EXPECT_DOUBLE_EQ(line.start.z, 1.5);
  // New entities continue above the file's handles.
  AddLineEntity(sim, {0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(sim.entities.back().handle, L"1F0");
  Sim fresh;
  InitSim(fresh);
  fresh.nextHandle = 0x10;
  std::wstring error;
  ASSERT_TRUE(ReadDxfFile(fresh, Fixture("two_rooms.dxf"), &error));
  AddLineEntity(fresh, {0, 0, 0}, {1, 0, 0});
  EXPECT_EQ(fresh.entities.back().handle, L"2D");
}

TEST(DxfRead, RejectsWhatIsNotDxf) {
  struct Case { const char* name; std::string text; };
  const std::vector<Case> cases = {
      {"text", "hello world\n"},
      {"odd group count", "0\nSECTION\n2\n"},
      {"no section", "999\ncomment\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    Sim sim;
    InitSim(sim);
    std::wstring error;
    EXPECT_FALSE(ReadDxfText(sim, c.text, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(DxfRoundTrip, WriteThenReadGivesTheSameDrawing) {
  Sim sim = LoadFixture();
  AddLayer(sim, L"AREA_UNDER_2500")->color = 1;
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"CLAYER", StringValue(L"AREA_UNDER_2500"), &error));
  ASSERT_TRUE(SetSysVar(sim, L"CELWEIGHT", IntegerValue(25), &error));
  std::int64_t leader = AddMLeaderEntity(sim, {100, 200, 0}, {900.5, 1200, 0}, L"TEMP");
  SetMLeaderText(sim, *FindEntityById(sim, leader),
                 L"盛土①(2.5m未満) A=%<\\AcObjProp Object(%<\\_ObjId " +
                     std::to_wstring(sim.entities[0].id) +
                     L">%).Area \\f \"%lu2%pr1%ct8[1e-006]\">%m2 {x}\\y");
  FindEntityById(sim, leader)->textLeftAttachment = 7;
  EraseEntity(sim, sim.entities[2].id);

  std::string dxf = WriteDxfText(sim);
  Sim back;
  InitSim(back);
  ASSERT_TRUE(ReadDxfText(back, dxf, &error)) << ToUtf8(error);

  ASSERT_EQ(back.layers.size(), sim.layers.size());
  for (std::size_t i = 0; i < sim.layers.size(); ++i) {
    EXPECT_EQ(back.layers[i].name, sim.layers[i].name);
    EXPECT_EQ(back.layers[i].color, sim.layers[i].color);
  }
  ASSERT_EQ(back.entities.size(), 3u) << "the erased line is not written";
  EXPECT_EQ(back.entities[0].handle, L"2A");
  EXPECT_EQ(back.entities[0].vertices.size(), 4u);
  EXPECT_TRUE(back.entities[0].closed);
  EXPECT_EQ(back.entities[1].color, 1);
  const Entity& m = back.entities[2];
  EXPECT_EQ(m.type, EntityType::MLeader);
  EXPECT_EQ(m.handle, FindEntityById(sim, leader)->handle);
  EXPECT_EQ(m.layer, L"AREA_UNDER_2500");
  EXPECT_EQ(m.lineweight, 25);
  EXPECT_EQ(m.textShown, L"盛土①(2.5m未満) A=25.0m2 {x}\\y") << "the evaluated text is written";
  EXPECT_DOUBLE_EQ(m.arrowhead.y, 200);
  EXPECT_DOUBLE_EQ(m.landing.x, 900.5);
  EXPECT_EQ(m.textLeftAttachment, 7);
  EXPECT_EQ(WriteDxfText(back), dxf) << "a second round trip changes nothing";
}

// A multileader made from three points with no content keeps its middle vertex and content
// type through the file, and ezdxf reads the vertices in order.
TEST(DxfRoundTrip, MLeaderVerticesAndContentType) {
  Sim sim;
  InitSim(sim);
  sim.mleaderStyle.contentType = 0;
  std::int64_t id = AddMLeaderFromPoints(sim, {{0, 0, 0}, {20, 30, 0}, {50, 30, 0}});
  ASSERT_NE(id, 0);
  EXPECT_EQ(AddMLeaderFromPoints(sim, {{0, 0, 0}}), 0);  // one point makes no leader
  std::string dxf = WriteDxfText(sim);
  Sim back;
  InitSim(back);
  std::wstring error;
  ASSERT_TRUE(ReadDxfText(back, dxf, &error)) << ToUtf8(error);
  ASSERT_EQ(back.entities.size(), 1u);
  const Entity& m = back.entities[0];
  EXPECT_EQ(m.contentType, 0);
  EXPECT_DOUBLE_EQ(m.arrowhead.x, 0);
  ASSERT_EQ(m.leaderVertices.size(), 1u);
  EXPECT_DOUBLE_EQ(m.leaderVertices[0].x, 20);
  EXPECT_DOUBLE_EQ(m.leaderVertices[0].y, 30);
  EXPECT_DOUBLE_EQ(m.landing.x, 50);
  EXPECT_EQ(WriteDxfText(back), dxf);

  if (!EzdxfAvailable()) return;
  std::string path = TempPath("mleader_vertices.dxf");
  ASSERT_TRUE(WriteWholeFile(FromUtf8(path), dxf));
  std::string script =
      "/usr/bin/python3 -c \"import ezdxf,sys\n"
      "d = ezdxf.readfile(sys.argv[1])\n"
      "m = d.modelspace()[0]\n"
      "line = m.context.leaders[0].lines[0]\n"
      "assert [tuple(v)[:2] for v in line.vertices] == [(0, 0), (20, 30)], line.vertices\n"
      "assert m.dxf.content_type == 0, m.dxf.content_type\n"
      "a = d.audit()\n"
      "assert not a.has_errors, [str(e.message) for e in a.errors]\n"
      "\" " + path;
  EXPECT_EQ(std::system(script.c_str()), 0);
  std::remove(path.c_str());
}

// An old-format 2D polyline goes out as POLYLINE, VERTEX ... SEQEND and comes back the same;
// a 3D polyline in the file is passed over with its vertices.
TEST(DxfRoundTrip, OldFormatPolylineKeepsItsVerticesElevationAndHandle) {
  Sim sim = DrawingWith({});
  AddPolylineEntity(sim, Rectangle(0, 0, 2500, 4000), true, 12.5, EntityType::Polyline2d);
  AddLineEntity(sim, {0, 0, 0}, {1, 0, 0});
  std::string dxf = WriteDxfText(sim);
  const std::string polyline3d =
      "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n0\nVERTEX\n8\n0\n10\n1\n20\n2\n30\n3\n70\n32\n"
      "0\nSEQEND\n8\n0\n";
  std::size_t entitiesEnd = dxf.rfind("0\nENDSEC\n");
  ASSERT_NE(entitiesEnd, std::string::npos);
  std::string withExtra = dxf.substr(0, entitiesEnd) + polyline3d + dxf.substr(entitiesEnd);

  Sim back;
  InitSim(back);
  std::wstring error;
  ASSERT_TRUE(ReadDxfText(back, withExtra, &error)) << ToUtf8(error);
  ASSERT_EQ(back.entities.size(), 2u) << "the 3D polyline is not read";
  const Entity& p = back.entities[0];
  EXPECT_EQ(p.type, EntityType::Polyline2d);
  EXPECT_EQ(p.handle, sim.entities[0].handle);
  EXPECT_TRUE(p.closed);
  EXPECT_DOUBLE_EQ(p.elevation, 12.5);
  ASSERT_EQ(p.vertices.size(), 4u);
  EXPECT_DOUBLE_EQ(p.vertices[2].x, 2500);
  EXPECT_DOUBLE_EQ(p.vertices[2].y, 4000);
  EXPECT_EQ(back.entities[1].type, EntityType::Line);
  EXPECT_EQ(WriteDxfText(back), dxf);

  if (!EzdxfAvailable()) return;
  std::string path = TempPath("old_polyline.dxf");
  ASSERT_TRUE(WriteWholeFile(FromUtf8(path), dxf));
  std::string script =
      "/usr/bin/python3 -c \"import ezdxf,sys\n"
      "d = ezdxf.readfile(sys.argv[1])\n"
      "msp = d.modelspace()\n"
      "kinds = [e.dxftype() for e in msp]\n"
      "assert kinds == ['POLYLINE', 'LINE'], kinds\n"
      "p = msp[0]\n"
      "assert p.is_2d_polyline and p.is_closed, p.get_mode()\n"
      "assert [tuple(v.dxf.location)[:2] for v in p.vertices] == [(0, 0), (2500, 0), (2500, 4000), (0, 4000)]\n"
      "assert p.dxf.elevation[2] == 12.5, p.dxf.elevation\n"
      "a = d.audit()\n"
      "assert not a.has_errors, [str(e.message) for e in a.errors]\n"
      "\" " + path;
  EXPECT_EQ(std::system(script.c_str()), 0);
  std::remove(path.c_str());
}

// TEXT and MTEXT entities: objects of model space in file order with their handles; a TEXT
// placed at its insertion point, or at the alignment point when aligned, \U+XXXX and %%d read
// as characters; an MTEXT's content kept with its formatting codes, its chunks (groups 3)
// joined before group 1; a layer the table lacks comes with them. They go back out with the
// drawing, and -BOUNDARY's tracing takes no notice of them.
TEST(DxfText, TextsAndMTextsAreModelSpaceObjectsAndGoBackOut) {
  std::string longChunk(250, 'x');
  const std::string dxf =
      "0\nSECTION\n2\nENTITIES\n"
      "0\nTEXT\n5\n30\n8\n0\n10\n1000\n20\n-2000.5\n30\n0\n40\n500\n1\nNo.1\n"
      "0\nLWPOLYLINE\n5\n40\n8\n0\n90\n4\n70\n1\n10\n0\n20\n0\n10\n100\n20\n0\n"
      "10\n100\n20\n100\n10\n0\n20\n100\n"
      "0\nTEXT\n5\n31\n8\nSTATION\n62\n3\n10\n1\n20\n1\n30\n0\n40\n250\n"
      "1\n\\U+6E2C%%d\n50\n90\n72\n1\n11\n500\n21\n600\n31\n0\n73\n2\n"
      "0\nMTEXT\n5\n32\n8\nNOTE\n10\n50\n20\n50\n30\n0\n40\n2.5\n41\n30\n71\n1\n"
      "3\n" + longChunk + "\n1\n{\\fArial|b1;A}\\PB\n"
      "0\nENDSEC\n0\nEOF\n";
  Sim sim;
  InitSim(sim);
  std::wstring error;
  ASSERT_TRUE(ReadDxfText(sim, dxf, &error)) << ToUtf8(error);
  ASSERT_EQ(ModelSpaceCount(sim), 4);
  const Entity& left = *ModelSpaceItem(sim, 0);
  EXPECT_EQ(left.type, EntityType::Text);
  EXPECT_EQ(std::wstring(ObjectName(left.type)), L"AcDbText");
  EXPECT_EQ(left.handle, L"30");
  EXPECT_EQ(left.textRaw, L"No.1");
  EXPECT_DOUBLE_EQ(left.insertion.x, 1000);
  EXPECT_DOUBLE_EQ(left.insertion.y, -2000.5);
  EXPECT_DOUBLE_EQ(left.height, 500);
  EXPECT_EQ(left.horizontal, 0);
  EXPECT_EQ(ModelSpaceItem(sim, 1)->type, EntityType::LwPolyline);
  const Entity centred = *ModelSpaceItem(sim, 2);
  EXPECT_EQ(centred.textRaw, L"\u6E2C\u00B0");
  EXPECT_EQ(centred.layer, L"STATION");
  ASSERT_NE(FindLayer(sim, L"STATION"), nullptr);
  EXPECT_EQ(centred.color, 3);
  EXPECT_DOUBLE_EQ(centred.insertion.x, 500) << "an aligned text stands at its alignment point";
  EXPECT_DOUBLE_EQ(centred.insertion.y, 600);
  EXPECT_DOUBLE_EQ(centred.rotation, 90);
  EXPECT_EQ(centred.horizontal, 1);
  EXPECT_EQ(centred.vertical, 2);
  const Entity mtext = *ModelSpaceItem(sim, 3);
  EXPECT_EQ(mtext.type, EntityType::MText);
  EXPECT_EQ(std::wstring(ObjectName(mtext.type)), L"AcDbMText");
  EXPECT_EQ(mtext.textRaw, FromUtf8(longChunk) + L"{\\fArial|b1;A}\\PB");
  EXPECT_DOUBLE_EQ(mtext.height, 2.5);
  EXPECT_DOUBLE_EQ(mtext.insertion.x, 50);
  ASSERT_NE(FindLayer(sim, L"NOTE"), nullptr);

  // A point inside the square traces the square: the texts across it bound nothing.
  TracedRegion region;
  ASSERT_TRUE(TraceRegion(sim, 50, 50, nullptr, &region));
  EXPECT_EQ(region.vertices.size(), 4u);

  AddLineEntity(sim, {0, 0, 0}, {1, 0, 0});
  std::string out = WriteDxfText(sim);
  Sim back;
  InitSim(back);
  ASSERT_TRUE(ReadDxfText(back, out, &error)) << ToUtf8(error);
  ASSERT_EQ(ModelSpaceCount(back), 5);
  EXPECT_EQ(ModelSpaceItem(back, 2)->textRaw, centred.textRaw);
  EXPECT_DOUBLE_EQ(ModelSpaceItem(back, 2)->insertion.y, 600);
  EXPECT_EQ(ModelSpaceItem(back, 2)->vertical, 2);
  EXPECT_EQ(ModelSpaceItem(back, 0)->textRaw, L"No.1");
  EXPECT_EQ(ModelSpaceItem(back, 3)->type, EntityType::MText);
  EXPECT_EQ(ModelSpaceItem(back, 3)->textRaw, mtext.textRaw);
  EXPECT_EQ(ModelSpaceItem(back, 3)->handle, L"32");
  EXPECT_DOUBLE_EQ(ModelSpaceItem(back, 3)->boxWidth, 30);
  EXPECT_EQ(WriteDxfText(back), out) << "a second round trip changes nothing";

  if (!EzdxfAvailable()) return;
  std::string path = TempPath("texts.dxf");
  ASSERT_TRUE(WriteWholeFile(FromUtf8(path), out));
  std::string script =
      "/usr/bin/python3 -c \"import ezdxf,sys\n"
      "d = ezdxf.readfile(sys.argv[1])\n"
      "texts = d.modelspace().query('TEXT')\n"
      "assert [t.dxf.text for t in texts] == ['No.1', '\u6E2C\u00B0'], [t.dxf.text for t in texts]\n"
      "assert tuple(texts[1].dxf.align_point)[:2] == (500, 600)\n"
      "m = d.modelspace().query('MTEXT')\n"
      "assert len(m) == 1 and m[0].text.endswith('|b1;A}\\\\\\\\PB'), [x.text[-20:] for x in m]\n"
      "a = d.audit()\n"
      "assert not a.has_errors, [str(e.message) for e in a.errors]\n"
      "\" " + path;
  EXPECT_EQ(std::system(script.c_str()), 0);
  std::remove(path.c_str());
}

TEST(DxfWrite, EzdxfOpensTheOutputAndSeesLayersAndEntities) {
  if (!EzdxfAvailable()) GTEST_SKIP() << "python3-ezdxf not installed";
  Sim sim = LoadFixture();
  AddMLeaderEntity(sim, {1, 2, 0}, {3, 4, 0}, L"盛土③(4.0m以上) A=1.0m2");
  std::string path = TempPath("ezdxf.dxf");
  ASSERT_TRUE(WriteWholeFile(FromUtf8(path), WriteDxfText(sim)));
  std::string script =
      "/usr/bin/python3 -c \"import ezdxf,sys\n"
      "d = ezdxf.readfile(sys.argv[1])\n"
      "msp = d.modelspace()\n"
      "kinds = [e.dxftype() for e in msp]\n"
      "assert kinds == ['LWPOLYLINE', 'LWPOLYLINE', 'LINE', 'MULTILEADER'], kinds\n"
      "assert d.layers.get('WALLS').color == 5\n"
      "assert msp[0].closed and len(list(msp[0].vertices())) == 4\n"
      "ml = msp[3]\n"
      "assert ml.context.mtext.default_content == '盛土③(4.0m以上) A=1.0m2', ml.context.mtext.default_content\n"
      "a = d.audit()\n"
      "assert not a.has_errors, [str(e.message) for e in a.errors]\n"
      "\" " + path;
  EXPECT_EQ(std::system(script.c_str()), 0);
  std::remove(path.c_str());
}

TEST(StateFile, HoldsLayersEntitiesTextsSysvarsAndTheCommandLine) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  std::int64_t boundary = sim.entities[0].id;
  std::int64_t leader = AddMLeaderEntity(sim, {1, 2, 0}, {3, 4, 0}, L"");
  SetMLeaderText(sim, *FindEntityById(sim, leader),
                 L"A=%<\\AcObjProp Object(%<\\_ObjId " + std::to_wstring(boundary) +
                     L">%).Area \\f \"%lu2%pr1%ct8[1e-006]\">%m2");
  EraseEntity(sim, AddLineEntity(sim, {0, 0, 0}, {1, 0, 0}));
  QueueCommandText(sim, L"-boundary ");
  RunQueuedText(sim);
  QueueCommandText(sim, L"unfinished");

  std::string json = StateJson(sim);
  const std::vector<std::string> expected = {
      "{\"name\": \"0\", \"color\": 7, \"on\": true, \"frozen\": false, \"locked\": false}",
      "\"handle\": \"1F0\", \"id\": 4294967296, \"type\": \"LWPOLYLINE\", \"objectName\": "
      "\"AcDbPolyline\", \"layer\": \"0\", \"color\": 256, \"linetype\": \"BYLAYER\", "
      "\"lineweight\": -1, \"erased\": false, \"closed\": true, \"elevation\": 0, "
      "\"vertices\": [[0,0],[2500,0],[2500,10000],[0,10000]], \"area\": 25000000",
      "\"type\": \"MULTILEADER\", \"objectName\": \"AcDbMLeader\"",
      "\"textRaw\": \"A=%<\\\\AcObjProp Object(%<\\\\_ObjId 4294967296>%).Area \\\\f "
      "\\\"%lu2%pr1%ct8[1e-006]\\\">%m2\", \"textEvaluated\": \"A=25.0m2\"",
      "\"handle\": \"1F2\", \"id\": 4294967298, \"type\": \"LINE\"",
      "\"erased\": true",
      "\"CMDACTIVE\": 1",
      "\"CECOLOR\": \"BYLAYER\"",
      "\"CELWEIGHT\": -1",
      "\"prompt\": \"Specify internal point or [Advanced options]:\", \"commandActive\": true, "
      "\"queuedText\": \"unfinished\", \"lastCommand\": \"-BOUNDARY\"",
  };
  for (const std::string& part : expected) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
  if (EzdxfAvailable()) {  // the same python also checks that it is valid JSON
    std::string path = TempPath("state.json");
    ASSERT_TRUE(WriteWholeFile(FromUtf8(path), json));
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"import json,sys; "
                           "s = json.load(open(sys.argv[1], encoding='utf-8')); "
                           "assert len(s['entities']) == 3\" " + path).c_str()),
              0);
    std::remove(path.c_str());
  }
}

TEST(Transcript, LinesInOrderAsUtf8) {
  Sim sim = DrawingWith({});
  std::vector<std::wstring> seen;
  sim.onTranscript = [&](const std::wstring& line) { seen.push_back(line); };
  Transcribe(sim, L"call Document.SendCommand");
  QueueCommandText(sim, L"xyz ");
  RunQueuedText(sim);
  EXPECT_EQ(TranscriptText(sim),
            "call Document.SendCommand\nCommand: xyz\nUnknown command \"XYZ\".  Press F1 for help.\n");
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace simcad
