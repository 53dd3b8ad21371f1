// Structural checks of the AutoLISP routine text: a broken program (unbalanced
// forms, a path literal not closed, wrong literals) fails here before AutoCAD.

#include "leader_routine.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

const std::wstring kAsciiPath = L"C:/Users/u/AppData/Local/Temp/earthwork_handles.txt";
const std::wstring kJapanesePath = L"C:/Users/山田/AppData/Local/Temp/earthwork_handles.txt";

const wchar_t kHeadEnd[] = L"\n  (setq log_path \"";
const wchar_t kTailStart[] = L"\")\n";

struct LineStart {
  std::wstring text;
  int depth;        // open parentheses before the line
  bool inString;    // the line begins inside a string literal
};

// Splits at LF and records, for each line, the nesting it begins in; string
// literals (with AutoLISP's backslash escapes) do not count.
struct Scan {
  std::vector<LineStart> lines;
  int finalDepth = 0;
  bool endsInString = false;
  bool wentNegative = false;
  int topLevelForms = 0;
};

Scan ScanRoutine(const std::wstring& text) {
  Scan scan;
  int depth = 0;
  bool inString = false;
  bool escape = false;
  LineStart current{L"", 0, false};
  for (wchar_t c : text) {
    if (c == L'\n') {
      scan.lines.push_back(current);
      current = LineStart{L"", depth, inString};
      escape = false;
      continue;
    }
    current.text += c;
    if (inString) {
      if (escape) {
        escape = false;
      } else if (c == L'\\') {
        escape = true;
      } else if (c == L'"') {
        inString = false;
      }
      continue;
    }
    if (c == L'"') {
      inString = true;
    } else if (c == L'(') {
      if (depth == 0) ++scan.topLevelForms;
      ++depth;
    } else if (c == L')') {
      --depth;
      if (depth < 0) scan.wentNegative = true;
    }
  }
  if (!current.text.empty()) scan.lines.push_back(current);
  scan.finalDepth = depth;
  scan.endsInString = inString;
  return scan;
}

size_t CountOf(const std::wstring& text, const std::wstring& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(LeaderRoutineText, FormsBalanceOutsideStringsIntoOneDefinition) {
  for (const std::wstring& path : {kAsciiPath, kJapanesePath}) {
    Scan scan = ScanRoutine(BuildLeaderRoutineText(path));
    EXPECT_FALSE(scan.wentNegative);
    EXPECT_FALSE(scan.endsInString);
    EXPECT_EQ(scan.finalDepth, 0);
    EXPECT_EQ(scan.topLevelForms, 1);
  }
}

TEST(LeaderRoutineText, LineFeedsOnlyAndAFinalOne) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), L'\n');
  EXPECT_EQ(text.substr(text.size() - 2), L")\n");
  EXPECT_EQ(text.find(L"\n\n"), std::wstring::npos) << "no empty line";
}

TEST(LeaderRoutineText, TwoSpacesPerLevelAndNoTabs) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  EXPECT_EQ(text.find(L'\t'), std::wstring::npos);
  Scan scan = ScanRoutine(text);
  ASSERT_GT(scan.lines.size(), 20u);
  int checked = 0;
  for (const LineStart& line : scan.lines) {
    if (line.inString) continue;  // continuation of the path or a prompt
    size_t spaces = line.text.find_first_not_of(L' ');
    ASSERT_NE(spaces, std::wstring::npos) << "blank line";
    int closersInFront = 0;
    while (spaces + closersInFront < line.text.size() && line.text[spaces + closersInFront] == L')')
      ++closersInFront;
    EXPECT_EQ(spaces, static_cast<size_t>(2 * (line.depth - closersInFront))) << line.text;
    EXPECT_NE(line.text.back(), L' ') << "trailing space: " << line.text;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(LeaderRoutineText, DefinitionLineWithItsLocals) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  std::wstring first = text.substr(0, text.find(L'\n'));
  EXPECT_EQ(first,
            L"(defun c:RunContinuousEarthworkLeader ( / pt1 pt2 last_obj ent coords y_coords min_y "
            L"max_y y_mid intersections idx v1 v2 y1 y2 t_val x_int xl xr cur_w lay prefix old_lay "
            L"mleader_obj fp log_path old_cmdecho old_hl old_drag old_pltype old_error log_ok)");
}

TEST(LeaderRoutineText, PathStandsUnchangedBetweenHeadAndTail) {
  for (const std::wstring& path : {kAsciiPath, kJapanesePath}) {
    std::wstring text = BuildLeaderRoutineText(path);
    ASSERT_EQ(CountOf(text, path), 1u);
    size_t at = text.find(path);
    std::wstring head = text.substr(0, at);
    std::wstring tail = text.substr(at + path.size());
    ASSERT_GE(head.size(), std::wstring(kHeadEnd).size());
    EXPECT_EQ(head.substr(head.size() - std::wstring(kHeadEnd).size()), kHeadEnd);
    EXPECT_EQ(tail.substr(0, 3), kTailStart);
    // The path's literal is the only place log_path is given a value.
    EXPECT_EQ(CountOf(text, L"(setq log_path "), 1u);
    // Head and tail do not depend on the path.
    EXPECT_EQ(head + tail, BuildLeaderRoutineText(L"") );
  }
}

TEST(LeaderRoutineText, PrefixLiteralsCharacterForCharacter) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  // Written with escaped backslashes here: every backslash is one character of the text.
  const wchar_t* const prefixes[] = {
      L"(setq lay \"AREA_UNDER_2500\")\n"
      L"                (setq prefix \"\\220\\270\\220\\1土\\210\\200(2.5m\\154\\134) A=\")",
      L"(setq lay \"AREA_2500_4000\")\n"
      L"                (setq prefix \"\\220\\270\\220\\1土\\210\\201(2.5m\\110\\1274.0m\\154\\134) A=\")",
      L"(setq lay \"AREA_OVER_4000\")\n"
      L"                (setq prefix \"\\220\\270\\220\\1土\\210\\202(4.0m\\110\\127) A=\")",
  };
  for (const wchar_t* prefix : prefixes) EXPECT_EQ(CountOf(text, prefix), 1u) << prefix;
  // Tested in the order of the classes, with the two limits.
  size_t under = text.find(L"((< cur_w 2500.0)");
  size_t middle = text.find(L"((< cur_w 4000.0)");
  size_t over = text.find(L"(t\n");
  ASSERT_NE(under, std::wstring::npos);
  ASSERT_NE(middle, std::wstring::npos);
  ASSERT_NE(over, std::wstring::npos);
  EXPECT_LT(under, middle);
  EXPECT_LT(middle, over);
  EXPECT_LT(text.find(L"AREA_UNDER_2500"), middle);
}

TEST(LeaderRoutineText, PromptsBeginWithARealLineFeed) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  EXPECT_EQ(CountOf(text, L"(setq pt1 (getpoint \"\n1/2: \"))"), 1u);
  EXPECT_EQ(CountOf(text, L"(setq pt2 (getpoint pt1 \"\n2/2: \"))"), 1u);
  EXPECT_EQ(text.find(L"\\n"), std::wstring::npos) << "no backslash-n escape anywhere";
}

TEST(LeaderRoutineText, OnlyTheThreeDoCharactersOutsideAsciiBesideThePath) {
  std::wstring text = BuildLeaderRoutineText(kJapanesePath);
  text.erase(text.find(kJapanesePath), kJapanesePath.size());
  int nonAscii = 0;
  for (wchar_t c : text) {
    if (static_cast<unsigned>(c) > 0x7F) {
      EXPECT_EQ(c, L'土');
      ++nonAscii;
    }
  }
  EXPECT_EQ(nonAscii, 3);
}

// The routine's steps, in the order they must run.
TEST(LeaderRoutineText, StepsInOrder) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  const std::wstring steps[] = {
      L"(vl-load-com)",
      L"(setq old_cmdecho (getvar \"CMDECHO\"))",
      L"(setq old_hl (getvar \"HIGHLIGHT\"))",
      L"(setq old_drag (getvar \"DRAGMODE\"))",
      L"(setq old_pltype (getvar \"PLINETYPE\"))",
      L"(setq old_error *error*)",
      L"(defun *error* (msg)\n"
      L"    (setvar \"CMDECHO\" old_cmdecho)\n"
      L"    (setvar \"HIGHLIGHT\" old_hl)\n"
      L"    (setvar \"DRAGMODE\" old_drag)\n"
      L"    (setvar \"PLINETYPE\" old_pltype)\n"
      L"    (setq *error* old_error)\n"
      L"    (if (and log_ok (findfile log_path))\n"
      L"      (progn\n"
      L"        (setq fp (open log_path \"a\"))\n"
      L"        (if fp\n"
      L"          (progn\n"
      L"            (write-line \"#end\" fp)\n"
      L"            (close fp)))))\n"
      L"    (setq c:RunContinuousEarthworkLeader nil)\n"
      L"    (princ))",
      L"(setvar \"CMDECHO\" 0)\n  (setvar \"HIGHLIGHT\" 0)\n  (setvar \"DRAGMODE\" 0)\n"
      L"  (setvar \"PLINETYPE\" 2)\n"
      L"  (setvar \"CECOLOR\" \"BYLAYER\")\n  (setvar \"CELTYPE\" \"BYLAYER\")\n"
      L"  (setvar \"CELWEIGHT\" -1)",
      L"(setq log_path \"",
      L"\")\n"
      L"  (if (findfile log_path)\n"
      L"    (progn\n"
      L"      (setq fp (open log_path \"a\"))\n"
      L"      (if fp\n"
      L"        (progn\n"
      L"          (write-line \"#start\" fp)\n"
      L"          (close fp)\n"
      L"          (setq log_ok T)))))\n",
      L"(while (and log_ok (setq pt1 (getpoint \"\n1/2: \")) (setq log_ok (findfile log_path)))",
      L"(setq last_obj (entlast))",
      L"(command-s \"_-boundary\" \"_A\" \"_B\" \"_N\" \"\" \"_I\" \"_N\" \"\" \"_O\" \"_P\" \"\" \"_non\" pt1 \"\")",
      L"(if (and (entlast) (not (equal (entlast) last_obj)))",
      L"(setq ent (entlast))",
      L"(if (= (cdr (assoc 0 (entget ent))) \"LWPOLYLINE\")",
      L"(setq coords nil)",
      L"(foreach itm (entget ent)",
      L"(if (= (car itm) 10)",
      L"(setq coords (cons (cdr itm) coords))",
      L"(setq y_coords (mapcar 'cadr coords))",
      L"(setq min_y (apply 'min y_coords))",
      L"(setq max_y (apply 'max y_coords))",
      L"(setq y_mid (/ (+ min_y max_y) 2.0))",
      L"(setq intersections nil)",
      L"(setq idx 0)",
      L"(while (< idx (length coords))",
      L"(setq v2 (nth (rem (+ idx 1) (length coords)) coords))",
      L"(if (not (equal y1 y2 0.1))",
      L"(if (or (and (<= y1 y_mid) (< y_mid y2)) (and (<= y2 y_mid) (< y_mid y1)))",
      L"(setq t_val (/ (- y_mid y1) (- y2 y1)))",
      L"(setq x_int (+ (car v1) (* t_val (- (car v2) (car v1)))))",
      L"(setq intersections (cons x_int intersections))",
      L"(setq idx (+ idx 1))",
      L"(if (>= (length intersections) 2)",
      L"(setq intersections (vl-sort intersections '<))",
      L"(setq cur_w (- xr xl))",
      L"(setq cur_w 0.0)",
      L"(cond",
      L"(command-s \"_.chprop\" ent \"\" \"_LA\" lay \"\")",
      L"(setq pt2 (getpoint pt1 \"\n2/2: \"))",
      L"(if (and pt2 (setq log_ok (findfile log_path)))",
      L"(setq old_lay (getvar \"CLAYER\"))",
      L"(setvar \"CLAYER\" lay)",
      L"(command-s \"_.mleader\" \"_non\" pt1 \"_non\" pt2 \"TEMP\")",
      L"(setq mleader_obj (vlax-ename->vla-object (entlast)))",
      L"(if (= (vla-get-ObjectName mleader_obj) \"AcDbMLeader\")",
      L"(vla-put-ScaleFactor mleader_obj 50.0)\n"
      L"                    (vla-put-TextHeight mleader_obj 4.0)\n"
      L"                    (vla-put-DoglegLength mleader_obj 1.0)\n"
      L"                    (vla-put-TextLeftAttachmentType mleader_obj 7)\n"
      L"                    (vla-put-TextRightAttachmentType mleader_obj 7)",
      L"(setq fp (if (findfile log_path) (open log_path \"a\")))",
      L"(if fp",
      L"(write-line (strcat (vla-get-Handle (vlax-ename->vla-object ent)) \",\" "
      L"(vla-get-Handle mleader_obj) \",\" prefix) fp)",
      L"(close fp)",
      L"(setvar \"CLAYER\" old_lay)",
      L"\n  (setvar \"CMDECHO\" old_cmdecho)\n  (setvar \"HIGHLIGHT\" old_hl)\n"
      L"  (setvar \"DRAGMODE\" old_drag)\n  (setvar \"PLINETYPE\" old_pltype)\n"
      L"  (setq *error* old_error)\n"
      L"  (if (and log_ok (findfile log_path))\n"
      L"    (progn\n"
      L"      (setq fp (open log_path \"a\"))\n"
      L"      (if fp\n"
      L"        (progn\n"
      L"          (write-line \"#end\" fp)\n"
      L"          (close fp)))))\n"
      L"  (setq c:RunContinuousEarthworkLeader nil)\n"
      L"  (princ))\n",
  };
  size_t from = 0;
  for (const std::wstring& step : steps) {
    size_t at = text.find(step, from);
    ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << std::string(step.begin(), step.end());
    from = at + 1;
  }
  EXPECT_EQ(text.find(L"(command-s \"_-boundary\" \"_A\" \"_B\" \"_N\" \"\" \"_O\""), std::wstring::npos)
      << "no trace with island detection left on";
}

// Each mended line of the command, with how often it stands in the text.
TEST(LeaderRoutineText, HandshakeAndSafetyLines) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  struct Fragment {
    const wchar_t* text;
    size_t count;
  };
  const Fragment fragments[] = {
      {L"(write-line \"#start\" fp)", 1},
      {L"(write-line \"#end\" fp)", 2},                          // normal end and error handler
      {L"(setq c:RunContinuousEarthworkLeader nil)", 2},          // the same two ends
      {L"(findfile log_path)", 6},  // before #start, each point, each record, both #end
      {L"(setvar \"PLINETYPE\" 2)", 1},
      {L"(setvar \"PLINETYPE\" old_pltype)", 2},
      {L"\"_I\" \"_N\" \"\"", 1},
      {L"\"_non\" pt1", 2},
      {L"\"_non\" pt2", 1},
      {L"(open log_path \"a\")", 4},
  };
  for (const Fragment& f : fragments) {
    EXPECT_EQ(CountOf(text, f.text), f.count) << std::string(f.text, f.text + wcslen(f.text));
  }
}

// The loop body (steps 8 to 19) sits inside the while of the first prompt,
// and restoring at the end sits after it, at the body's level of the definition.
TEST(LeaderRoutineText, LoopClosesBeforeTheFinalRestore) {
  std::wstring text = BuildLeaderRoutineText(kAsciiPath);
  Scan scan = ScanRoutine(text);
  int whileDepth = -1;
  for (const LineStart& line : scan.lines) {
    if (line.text.find(L"(while (and log_ok (setq pt1") != std::wstring::npos) whileDepth = line.depth;
    if (line.text.find(L"(setq last_obj") != std::wstring::npos ||
        line.text.find(L"(setvar \"CLAYER\" old_lay)") != std::wstring::npos) {
      EXPECT_GT(line.depth, whileDepth) << line.text;
    }
  }
  ASSERT_EQ(whileDepth, 1);
  const LineStart& restore = scan.lines[scan.lines.size() - 14];
  EXPECT_EQ(restore.text, L"  (setvar \"CMDECHO\" old_cmdecho)");
  EXPECT_EQ(restore.depth, 1);
}

}  // namespace
