#include "leader_routine.h"

namespace {

// ---- The routine, as AutoLISP reads it -------------------------------------
// Line feeds only, two spaces per level of nesting. The head ends inside the
// path's string literal and the tail closes it, so the path goes in between
// unchanged. The two prompts begin with a real line feed. In the prefix
// literals each backslash is AutoLISP's own octal escape, passed on as is.
//
// The log is the handshake with the tool: the command writes "#start" once it
// runs and "#end" when it ends, either way (the error handler is Esc's way
// out). The tool deletes the log whenever it stops waiting, so the command
// looks for the file before "#start", after every point picked and before
// every line it writes, and ends at once, tracing or drawing nothing more,
// when the file is gone. At both ends it removes its own definition, so that Enter at
// AutoCAD's prompt cannot repeat it with nobody reading its log. The trace
// turns island detection off and both commands take their points with no
// object snap; PLINETYPE 2 makes the trace a lightweight polyline.
// Split into several literals because MSVC limits the length of one.

const wchar_t kRoutineHead[] =
LR"LISP((defun c:RunContinuousEarthworkLeader ( / pt1 pt2 last_obj ent coords y_coords min_y max_y y_mid intersections idx v1 v2 y1 y2 t_val x_int xl xr cur_w lay prefix old_lay mleader_obj fp log_path old_cmdecho old_hl old_drag old_pltype old_error log_ok)
  (vl-load-com)
  (setq old_cmdecho (getvar "CMDECHO"))
  (setq old_hl (getvar "HIGHLIGHT"))
  (setq old_drag (getvar "DRAGMODE"))
  (setq old_pltype (getvar "PLINETYPE"))
  (setq old_error *error*)
  (defun *error* (msg)
    (setvar "CMDECHO" old_cmdecho)
    (setvar "HIGHLIGHT" old_hl)
    (setvar "DRAGMODE" old_drag)
    (setvar "PLINETYPE" old_pltype)
    (setq *error* old_error)
    (if (and log_ok (findfile log_path))
      (progn
        (setq fp (open log_path "a"))
        (if fp
          (progn
            (write-line "#end" fp)
            (close fp)))))
    (setq c:RunContinuousEarthworkLeader nil)
    (princ))
  (setvar "CMDECHO" 0)
  (setvar "HIGHLIGHT" 0)
  (setvar "DRAGMODE" 0)
  (setvar "PLINETYPE" 2)
  (setvar "CECOLOR" "BYLAYER")
  (setvar "CELTYPE" "BYLAYER")
  (setvar "CELWEIGHT" -1)
  (setq log_path ")LISP";

// Steps from the loop to the measured width.
const wchar_t kRoutineTailTrace[] =
LR"LISP(")
  (if (findfile log_path)
    (progn
      (setq fp (open log_path "a"))
      (if fp
        (progn
          (write-line "#start" fp)
          (close fp)
          (setq log_ok T)))))
  (while (and log_ok (setq pt1 (getpoint "
1/2: ")) (setq log_ok (findfile log_path)))
    (setq last_obj (entlast))
    (command-s "_-boundary" "_A" "_B" "_N" "" "_I" "_N" "" "_O" "_P" "" "_non" pt1 "")
    (if (and (entlast) (not (equal (entlast) last_obj)))
      (progn
        (setq ent (entlast))
        (if (= (cdr (assoc 0 (entget ent))) "LWPOLYLINE")
          (progn
            (setq coords nil)
            (foreach itm (entget ent)
              (if (= (car itm) 10)
                (setq coords (cons (cdr itm) coords))))
            (setq y_coords (mapcar 'cadr coords))
            (setq min_y (apply 'min y_coords))
            (setq max_y (apply 'max y_coords))
            (setq y_mid (/ (+ min_y max_y) 2.0))
            (setq intersections nil)
            (setq idx 0)
            (while (< idx (length coords))
              (setq v1 (nth idx coords))
              (setq v2 (nth (rem (+ idx 1) (length coords)) coords))
              (setq y1 (cadr v1))
              (setq y2 (cadr v2))
              (if (not (equal y1 y2 0.1))
                (if (or (and (<= y1 y_mid) (< y_mid y2)) (and (<= y2 y_mid) (< y_mid y1)))
                  (progn
                    (setq t_val (/ (- y_mid y1) (- y2 y1)))
                    (setq x_int (+ (car v1) (* t_val (- (car v2) (car v1)))))
                    (setq intersections (cons x_int intersections)))))
              (setq idx (+ idx 1)))
            (if (>= (length intersections) 2)
              (progn
                (setq intersections (vl-sort intersections '<))
                (setq xl (car intersections))
                (setq xr (last intersections))
                (setq cur_w (- xr xl)))
              (setq cur_w 0.0))
)LISP";

// Steps from the classification to the end of the command.
const wchar_t kRoutineTailLeader[] =
LR"LISP(            (cond
              ((< cur_w 2500.0)
                (setq lay "AREA_UNDER_2500")
                (setq prefix "\220\270\220\1土\210\200(2.5m\154\134) A="))
              ((< cur_w 4000.0)
                (setq lay "AREA_2500_4000")
                (setq prefix "\220\270\220\1土\210\201(2.5m\110\1274.0m\154\134) A="))
              (t
                (setq lay "AREA_OVER_4000")
                (setq prefix "\220\270\220\1土\210\202(4.0m\110\127) A=")))
            (command-s "_.chprop" ent "" "_LA" lay "")
            (setq pt2 (getpoint pt1 "
2/2: "))
            (if (and pt2 (setq log_ok (findfile log_path)))
              (progn
                (setq old_lay (getvar "CLAYER"))
                (setvar "CLAYER" lay)
                (command-s "_.mleader" "_non" pt1 "_non" pt2 "TEMP")
                (setq mleader_obj (vlax-ename->vla-object (entlast)))
                (if (= (vla-get-ObjectName mleader_obj) "AcDbMLeader")
                  (progn
                    (vla-put-ScaleFactor mleader_obj 50.0)
                    (vla-put-TextHeight mleader_obj 4.0)
                    (vla-put-DoglegLength mleader_obj 1.0)
                    (vla-put-TextLeftAttachmentType mleader_obj 7)
                    (vla-put-TextRightAttachmentType mleader_obj 7)
                    (setq fp (if (findfile log_path) (open log_path "a")))
                    (if fp
                      (progn
                        (write-line (strcat (vla-get-Handle (vlax-ename->vla-object ent)) "," (vla-get-Handle mleader_obj) "," prefix) fp)
                        (close fp)))))
                (setvar "CLAYER" old_lay))))))))
  (setvar "CMDECHO" old_cmdecho)
  (setvar "HIGHLIGHT" old_hl)
  (setvar "DRAGMODE" old_drag)
  (setvar "PLINETYPE" old_pltype)
  (setq *error* old_error)
  (if (and log_ok (findfile log_path))
    (progn
      (setq fp (open log_path "a"))
      (if fp
        (progn
          (write-line "#end" fp)
          (close fp)))))
  (setq c:RunContinuousEarthworkLeader nil)
  (princ))
)LISP";

}  // namespace

std::wstring BuildLeaderRoutineText(const std::wstring& logPath) {
  std::wstring text = kRoutineHead;
  text += logPath;
  text += kRoutineTailTrace;
  text += kRoutineTailLeader;
  return text;
}
