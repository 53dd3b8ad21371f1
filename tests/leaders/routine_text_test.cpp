// Structural checks of the AutoLISP routine texts: a broken program (unbalanced
// forms, a path literal not closed, a line feed inside a literal, a text too long
// for one command line, wrong literals) fails here before AutoCAD.

#include "leader_routine.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

const std::wstring kAsciiPath = L"C:/Users/u/AppData/Local/Temp/earthwork_handles.txt";
const std::wstring kJapanesePath = L"C:/Users/山田/AppData/Local/Temp/earthwork_handles.txt";
// The longest path the tool forms: a temporary folder at the length limit.
const std::wstring kLongPath = std::wstring(L"C:/") + std::wstring(236, L'x') + L"/earthwork_handles.txt";

// What one text may hold at most, so that no command line takes kilobytes at once.
constexpr size_t kTextLimit = 1000;

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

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
  bool lineFeedInString = false;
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
      if (inString) scan.lineFeedInString = true;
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

std::wstring Joined(const std::vector<std::wstring>& texts) {
  std::wstring all;
  for (const std::wstring& text : texts) all += text;
  return all;
}

// The name each text defines: the symbol after its "(defun ".
std::wstring DefinedName(const std::wstring& text) {
  const std::wstring open = L"(defun ";
  if (text.compare(0, open.size(), open) != 0) return L"";
  size_t end = text.find(L' ', open.size());
  return text.substr(open.size(), end - open.size());
}

TEST(LeaderRoutineTexts, EachTextIsOneBalancedExpressionWithNoLineFeedInALiteral) {
  for (const std::wstring& path : {kAsciiPath, kJapanesePath, kLongPath}) {
    std::vector<std::wstring> texts = BuildLeaderRoutineTexts(path);
    ASSERT_GE(texts.size(), 2u);
    for (const std::wstring& text : texts) {
      Scan scan = ScanRoutine(text);
      EXPECT_FALSE(scan.wentNegative) << Narrow(text);
      EXPECT_FALSE(scan.endsInString) << Narrow(text);
      EXPECT_FALSE(scan.lineFeedInString) << Narrow(text);
      EXPECT_EQ(scan.finalDepth, 0) << Narrow(text);
      EXPECT_EQ(scan.topLevelForms, 1) << Narrow(text);
      EXPECT_LT(text.size(), kTextLimit) << Narrow(text);
      EXPECT_FALSE(DefinedName(text).empty()) << "each text is a definition: " << Narrow(text);
    }
  }
}

TEST(LeaderRoutineTexts, LineFeedsOnlyOneFinalEachAndTwoSpacesPerLevel) {
  int checked = 0;
  for (const std::wstring& text : BuildLeaderRoutineTexts(kAsciiPath)) {
    EXPECT_EQ(text.find(L'\r'), std::wstring::npos);
    EXPECT_EQ(text.find(L'\t'), std::wstring::npos);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), L")\n") << "ends with its closing parenthesis and Enter";
    EXPECT_EQ(text.find(L"\n\n"), std::wstring::npos) << "no empty line";
    for (const LineStart& line : ScanRoutine(text).lines) {
      size_t spaces = line.text.find_first_not_of(L' ');
      ASSERT_NE(spaces, std::wstring::npos) << "blank line";
      int closersInFront = 0;
      while (spaces + closersInFront < line.text.size() && line.text[spaces + closersInFront] == L')')
        ++closersInFront;
      EXPECT_EQ(spaces, static_cast<size_t>(2 * (line.depth - closersInFront))) << Narrow(line.text);
      EXPECT_NE(line.text.back(), L' ') << "trailing space: " << Narrow(line.text);
      ++checked;
    }
  }
  EXPECT_GT(checked, 60);
}

// The helpers first, the command last, so that the command's start finds them all;
// every helper the texts call is among them, and both ends remove every one.
TEST(LeaderRoutineTexts, HelpersBeforeTheCommandAndAllRemovedAtTheEnd) {
  std::vector<std::wstring> texts = BuildLeaderRoutineTexts(kAsciiPath);
  std::set<std::wstring> defined;
  for (const std::wstring& text : texts) defined.insert(DefinedName(text));
  EXPECT_EQ(defined.size(), texts.size()) << "no name defined twice";
  EXPECT_EQ(DefinedName(texts.back()), L"c:RunContinuousEarthworkLeader");

  const std::wstring all = Joined(texts);
  for (size_t at = all.find(L"ewl-"); at != std::wstring::npos; at = all.find(L"ewl-", at + 1)) {
    size_t end = all.find_first_of(L" )\n", at);
    EXPECT_EQ(defined.count(all.substr(at, end - at)), 1u) << Narrow(all.substr(at, end - at));
  }

  // Listed with the command first, then the helpers in the order they are sent.
  std::wstring expected = L"(foreach f '(c:RunContinuousEarthworkLeader";
  for (size_t i = 0; i + 1 < texts.size(); ++i) expected += L" " + DefinedName(texts[i]);
  expected += L")\n    (set f nil))";
  EXPECT_EQ(CountOf(all, expected), 1u) << Narrow(expected);
}

TEST(LeaderRoutineTexts, CommandDefinitionWithItsLocalsAndThePath) {
  for (const std::wstring& path : {kAsciiPath, kJapanesePath}) {
    std::vector<std::wstring> texts = BuildLeaderRoutineTexts(path);
    const std::wstring& command = texts.back();
    EXPECT_EQ(command,
              L"(defun c:RunContinuousEarthworkLeader ( / pt1 pt2 lay prefix band saved log_path log_ok old_error)\n"
              L"  (setq log_path \"" + path + L"\")\n"
              L"  (ewl-begin)\n"
              L"  (while (and log_ok (setq pt1 (getpoint \"\\n1/2: \")) (setq log_ok (findfile log_path)))\n"
              L"    (ewl-region))\n"
              L"  (ewl-end))\n");
    // The path stands once, in the command's literal; the helpers do not depend on it.
    EXPECT_EQ(CountOf(Joined(texts), path), 1u);
    std::vector<std::wstring> other = BuildLeaderRoutineTexts(L"D:/x.txt");
    ASSERT_EQ(other.size(), texts.size());
    for (size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_EQ(texts[i], other[i]);
  }
}

TEST(LeaderRoutineTexts, PrefixLiteralsCharacterForCharacter) {
  std::wstring text = Joined(BuildLeaderRoutineTexts(kAsciiPath));
  // Written with escaped backslashes here: every backslash is one character of the text.
  const wchar_t* const prefixes[] = {
      L"((< w 2500.0)\n"
      L"      (setq lay \"AREA_UNDER_2500\")\n"
      L"      (setq prefix \"\\220\\270\\220\\1土\\210\\200(2.5m\\154\\134) A=\"))",
      L"((< w 4000.0)\n"
      L"      (setq lay \"AREA_2500_4000\")\n"
      L"      (setq prefix \"\\220\\270\\220\\1土\\210\\201(2.5m\\110\\1274.0m\\154\\134) A=\"))",
      L"(t\n"
      L"      (setq lay \"AREA_OVER_4000\")\n"
      L"      (setq prefix \"\\220\\270\\220\\1土\\210\\202(4.0m\\110\\127) A=\"))))",
  };
  size_t from = 0;
  for (const wchar_t* prefix : prefixes) {
    EXPECT_EQ(CountOf(text, prefix), 1u) << Narrow(prefix);
    size_t at = text.find(prefix);
    EXPECT_GE(at, from) << "classes tested in order";
    from = at;
  }
}

TEST(LeaderRoutineTexts, OnlyTheThreeDoCharactersOutsideAsciiBesideThePath) {
  std::wstring text = Joined(BuildLeaderRoutineTexts(kJapanesePath));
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

// What the drafter had before the command is what they have after it: every
// variable the command sets is saved before and given back at both ends.
TEST(LeaderRoutineTexts, EveryVariableSetIsSavedAndGivenBack) {
  std::wstring text = Joined(BuildLeaderRoutineTexts(kAsciiPath));
  EXPECT_EQ(CountOf(text,
                    L"(setq saved (mapcar '(lambda (v) (list v (getvar v))) '(\"CMDECHO\" \"HIGHLIGHT\" "
                    L"\"DRAGMODE\" \"PLINETYPE\" \"CLAYER\" \"CECOLOR\" \"CELTYPE\" \"CELWEIGHT\")))"),
            1u);
  EXPECT_EQ(CountOf(text,
                    L"(foreach v '((\"CMDECHO\" 0) (\"HIGHLIGHT\" 0) (\"DRAGMODE\" 0) (\"PLINETYPE\" 2) "
                    L"(\"CECOLOR\" \"BYLAYER\") (\"CELTYPE\" \"BYLAYER\") (\"CELWEIGHT\" -1))\n"
                    L"    (apply 'setvar v))"),
            1u);
  EXPECT_EQ(CountOf(text, L"(setvar "), 0u) << "no variable set outside the two lists";
  // The saving comes after the handler is in place, the settings after the saving.
  EXPECT_LT(text.find(L"(defun *error* (msg)"), text.find(L"(setq saved"));
  EXPECT_LT(text.find(L"(setq saved"), text.find(L"(apply 'setvar v)"));
  EXPECT_LT(text.find(L"(apply 'setvar v)"), text.find(L"(setq log_ok (ewl-write \"#start\"))"));
}

// Each line that carries a behaviour, with how often it stands in the texts.
TEST(LeaderRoutineTexts, FragmentTable) {
  std::wstring text = Joined(BuildLeaderRoutineTexts(kAsciiPath));
  struct Fragment {
    const wchar_t* text;
    size_t count;
  };
  const Fragment fragments[] = {
      // The trace: island detection off, polyline, no boundary-set step, no snap.
      {L"(command-s \"_-boundary\" \"_A\" \"_I\" \"_N\" \"\" \"_O\" \"_P\" \"\" \"_non\" pt1 \"\")", 1},
      {L"\"_B\"", 0},
      {L"(command-s \"_.chprop\" ent \"\" \"_LA\" lay \"\")", 1},
      {L"(= (cdr (assoc 0 (entget ent))) \"LWPOLYLINE\")", 1},
      // The prompts, with the \n escape.
      {L"(getpoint \"\\n1/2: \")", 1},
      {L"(getpoint pt1 \"\\n2/2: \")", 1},
      // The leader without the MLEADER command, in world coordinates.
      {L"_.mleader", 0},
      {L"(vlax-make-safearray 5 '(0 . 5))", 1},
      {L"(vlax-safearray-fill pts (append (trans pt1 1 0) (trans pt2 1 0)))", 1},
      {L"(vl-catch-all-apply 'vla-AddMLeader (list (vla-get-ModelSpace (vla-get-ActiveDocument "
       L"(vlax-get-acad-object))) (vlax-make-variant pts) 0))",
       1},
      {L"(if (not (vl-catch-all-error-p obj))", 1},
      {L"'((vla-put-ContentType 2) (vla-put-TextString \"TEMP\")) (list (list 'vla-put-Layer lay)) "
       L"'((vla-put-ScaleFactor 50.0) (vla-put-TextHeight 4.0) (vla-put-DoglegLength 1.0) "
       L"(vla-put-TextLeftAttachmentType 7) (vla-put-TextRightAttachmentType 7))",
       1},
      {L"(vl-catch-all-apply (car p) (cons obj (cdr p)))", 1},  // every put guarded
      {L"CLAYER\" lay", 0},                                     // the current layer stays the drafter's
      // The handshake and the log.
      {L"(setq log_ok (ewl-write \"#start\"))", 1},
      {L"(ewl-write \"#end\")", 1},
      {L"(if log_ok\n    (ewl-write \"#end\"))", 1},
      {L"(if (and (findfile log_path) (setq fp (open log_path \"a\")))", 1},  // before every line
      {L"(findfile log_path)", 3},  // each line written, each first and second point
      {L"(ewl-write (strcat (vla-get-Handle (vlax-ename->vla-object ent)) \",\" (vla-get-Handle obj) \",\" prefix))",
       1},
      {L"(open log_path \"a\")", 1},
      // No band without its leader: erased on every way without one.
      {L"(setq band ent)", 1},
      {L"(if (and pt2 (setq log_ok (findfile log_path)) (setq obj (ewl-leader)))", 1},
      {L"(entdel band)", 1},
      {L"(vl-catch-all-apply 'entdel (list band))", 1},  // Esc's way out
      {L"(setq band nil)", 3},
      // Both ends.
      {L"(defun *error* (msg)\n    (ewl-end))", 1},
      {L"(setq old_error *error*)", 1},
      {L"(setq *error* old_error)", 1},
      {L"(vl-catch-all-apply 'setvar v)", 1},
      {L"(set f nil)", 1},
      {L"(princ)", 1},
      {L"(vl-load-com)", 1},
  };
  for (const Fragment& f : fragments) {
    EXPECT_EQ(CountOf(text, f.text), f.count) << Narrow(f.text);
  }
}

TEST(LeaderRoutineTexts, WidthAtMidHeightFromTheVertices) {
  std::wstring text = Joined(BuildLeaderRoutineTexts(kAsciiPath));
  const std::wstring steps[] = {
      L"(defun ewl-width (e / itm pts ys y_mid n idx v1 v2 y1 y2 xs)",
      L"(foreach itm (entget e)\n    (if (= (car itm) 10)\n      (setq pts (cons (cdr itm) pts))))",
      L"(setq y_mid (/ (+ (apply 'min ys) (apply 'max ys)) 2.0))",
      L"(setq v2 (nth (rem (1+ idx) n) pts))",
      L"(if (and (not (equal y1 y2 0.1)) (or (and (<= y1 y_mid) (< y_mid y2)) (and (<= y2 y_mid) (< y_mid y1))))",
      L"(setq xs (cons (+ (car v1) (* (/ (- y_mid y1) (- y2 y1)) (- (car v2) (car v1)))) xs))",
      L"(if (cdr xs)\n    (progn\n      (setq xs (vl-sort xs '<))\n      (- (last xs) (car xs)))\n    0.0))",
      L"(ewl-class (ewl-width ent))",
  };
  size_t from = 0;
  for (const std::wstring& step : steps) {
    size_t at = text.find(step, from);
    ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << Narrow(step);
    from = at + 1;
  }
}

}  // namespace
