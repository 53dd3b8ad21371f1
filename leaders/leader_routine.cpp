#include "leader_routine.h"

const wchar_t kLeaderStartCommand[] = L"RunContinuousEarthworkLeader\n";

namespace {

// ---- The routine, as AutoLISP reads it -------------------------------------
// Several short definitions, each one expression sent on its own: no command
// line has to take kilobytes at once. Line feeds only, two spaces per level of
// nesting; no line feed inside a string literal (the prompts use the \n
// escape). In the prefix literals each backslash is AutoLISP's own octal
// escape, passed on as is.
//
// The helpers work on the command's locals (AutoLISP's scope is dynamic), so
// the command holds the run's state and the helpers hold none of their own
// between calls.
//
// The log is the handshake with the tool: the command writes "#start" once it
// runs and "#end" when it ends, either way (the error handler is Esc's way
// out). The tool deletes the log whenever it stops waiting, so the command
// looks for the file before "#start", after every point picked and before
// every line it writes, and ends at once, tracing or drawing nothing more, when
// the file is gone. At both ends it removes its own definitions, so that Enter
// at AutoCAD's prompt cannot repeat it with nobody reading its log, and gives
// back every system variable it set, the drafter's current layer, colour,
// linetype and lineweight among them.
//
// A region is either classified and labelled or left as it was: the boundary
// traced for it ("band") is erased again when no leader follows (Enter or Esc
// at the second point, a leader AutoCAD refused, the log gone).
//
// The multileader is made with AddMLeader, not the MLEADER command, whose
// prompts depend on the current multileader style; a property AutoCAD refuses
// to take stays as the style has it.

// Appends one line to the log while it is there; T when it was written.
const wchar_t kWriteLine[] =
LR"LISP((defun ewl-write (line / fp)
  (if (and (findfile log_path) (setq fp (open log_path "a")))
    (progn
      (write-line line fp)
      (close fp)
      T)))
)LISP";

// Both ends of the command: the normal end and the error handler.
const wchar_t kEnd[] =
LR"LISP((defun ewl-end ()
  (if band
    (vl-catch-all-apply 'entdel (list band)))
  (setq band nil)
  (foreach v saved
    (vl-catch-all-apply 'setvar v))
  (setq *error* old_error)
  (if log_ok
    (ewl-write "#end"))
  (foreach f '(c:RunContinuousEarthworkLeader ewl-write ewl-end ewl-begin ewl-width ewl-class ewl-leader ewl-region)
    (set f nil))
  (princ))
)LISP";

// The start: the handler, the saved variables, the command's settings, "#start".
const wchar_t kBegin[] =
LR"LISP((defun ewl-begin ()
  (vl-load-com)
  (setq old_error *error*)
  (defun *error* (msg)
    (ewl-end))
  (setq saved (mapcar '(lambda (v) (list v (getvar v))) '("CMDECHO" "HIGHLIGHT" "DRAGMODE" "PLINETYPE" "CLAYER" "CECOLOR" "CELTYPE" "CELWEIGHT")))
  (foreach v '(("CMDECHO" 0) ("HIGHLIGHT" 0) ("DRAGMODE" 0) ("PLINETYPE" 2) ("CECOLOR" "BYLAYER") ("CELTYPE" "BYLAYER") ("CELWEIGHT" -1))
    (apply 'setvar v))
  (setq log_ok (ewl-write "#start")))
)LISP";

// The width of a traced region: from the leftmost to the rightmost crossing of
// the horizontal line at mid-height; sides within 0.1 of level never count.
const wchar_t kWidth[] =
LR"LISP((defun ewl-width (e / itm pts ys y_mid n idx v1 v2 y1 y2 xs)
  (foreach itm (entget e)
    (if (= (car itm) 10)
      (setq pts (cons (cdr itm) pts))))
  (setq ys (mapcar 'cadr pts))
  (setq y_mid (/ (+ (apply 'min ys) (apply 'max ys)) 2.0))
  (setq n (length pts))
  (setq idx 0)
  (while (< idx n)
    (setq v1 (nth idx pts))
    (setq v2 (nth (rem (1+ idx) n) pts))
    (setq y1 (cadr v1))
    (setq y2 (cadr v2))
    (if (and (not (equal y1 y2 0.1)) (or (and (<= y1 y_mid) (< y_mid y2)) (and (<= y2 y_mid) (< y_mid y1))))
      (setq xs (cons (+ (car v1) (* (/ (- y_mid y1) (- y2 y1)) (- (car v2) (car v1)))) xs)))
    (setq idx (1+ idx)))
  (if (cdr xs)
    (progn
      (setq xs (vl-sort xs '<))
      (- (last xs) (car xs)))
    0.0))
)LISP";

// The class of a width: its layer and its prefix.
const wchar_t kClass[] =
LR"LISP((defun ewl-class (w)
  (cond
    ((< w 2500.0)
      (setq lay "AREA_UNDER_2500")
      (setq prefix "\220\270\220\1土\210\200(2.5m\154\134) A="))
    ((< w 4000.0)
      (setq lay "AREA_2500_4000")
      (setq prefix "\220\270\220\1土\210\201(2.5m\110\1274.0m\154\134) A="))
    (t
      (setq lay "AREA_OVER_4000")
      (setq prefix "\220\270\220\1土\210\202(4.0m\110\127) A="))))
)LISP";

// The multileader from the first point (arrowhead) to the second (landing), in
// world coordinates, on the class's layer, reading "TEMP"; nil when AutoCAD
// refused to make it.
const wchar_t kLeader[] =
LR"LISP((defun ewl-leader ( / pts obj)
  (setq pts (vlax-make-safearray 5 '(0 . 5)))
  (vlax-safearray-fill pts (append (trans pt1 1 0) (trans pt2 1 0)))
  (setq obj (vl-catch-all-apply 'vla-AddMLeader (list (vla-get-ModelSpace (vla-get-ActiveDocument (vlax-get-acad-object))) (vlax-make-variant pts) 0)))
  (if (not (vl-catch-all-error-p obj))
    (progn
      (foreach p (append '((vla-put-ContentType 2) (vla-put-TextString "TEMP")) (list (list 'vla-put-Layer lay)) '((vla-put-ScaleFactor 50.0) (vla-put-TextHeight 4.0) (vla-put-DoglegLength 1.0) (vla-put-TextLeftAttachmentType 7) (vla-put-TextRightAttachmentType 7)))
        (vl-catch-all-apply (car p) (cons obj (cdr p))))
      obj)))
)LISP";

// One region: the trace (island detection off, polyline, no object snap), its
// class, the second point, the leader and its record, or the trace erased.
const wchar_t kRegion[] =
LR"LISP((defun ewl-region ( / last_obj ent obj)
  (setq last_obj (entlast))
  (command-s "_-boundary" "_A" "_I" "_N" "" "_O" "_P" "" "_non" pt1 "")
  (setq ent (entlast))
  (if (and ent (not (equal ent last_obj)) (= (cdr (assoc 0 (entget ent))) "LWPOLYLINE"))
    (progn
      (setq band ent)
      (ewl-class (ewl-width ent))
      (command-s "_.chprop" ent "" "_LA" lay "")
      (setq pt2 (getpoint pt1 "\n2/2: "))
      (if (and pt2 (setq log_ok (findfile log_path)) (setq obj (ewl-leader)))
        (progn
          (setq band nil)
          (ewl-write (strcat (vla-get-Handle (vlax-ename->vla-object ent)) "," (vla-get-Handle obj) "," prefix)))
        (progn
          (entdel band)
          (setq band nil))))))
)LISP";

// The command itself; its literal holds the log path.
const wchar_t kCommandHead[] =
LR"LISP((defun c:RunContinuousEarthworkLeader ( / pt1 pt2 lay prefix band saved log_path log_ok old_error)
  (setq log_path ")LISP";

const wchar_t kCommandTail[] =
LR"LISP(")
  (ewl-begin)
  (while (and log_ok (setq pt1 (getpoint "\n1/2: ")) (setq log_ok (findfile log_path)))
    (ewl-region))
  (ewl-end))
)LISP";

}  // namespace

std::vector<std::wstring> BuildLeaderRoutineTexts(const std::wstring& logPath) {
  std::vector<std::wstring> texts = {kWriteLine, kEnd, kBegin, kWidth, kClass, kLeader, kRegion};
  texts.push_back(kCommandHead + logPath + kCommandTail);
  return texts;
}
