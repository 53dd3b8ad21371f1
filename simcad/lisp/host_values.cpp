// The values the AutoLISP interpreter exchanges with its host.
#include "simcad/lisp/lisp_host.h"

// =======================================================================================
// Host values
// =======================================================================================

LispHostValue LispNilValue() { return LispHostValue{}; }

LispHostValue LispIntegerValue(std::int32_t value) {
  LispHostValue v;
  v.kind = LispHostValue::Kind::Integer;
  v.integer = value;
  return v;
}

LispHostValue LispRealValue(double value) {
  LispHostValue v;
  v.kind = LispHostValue::Kind::Real;
  v.real = value;
  return v;
}

LispHostValue LispStringValue(const std::wstring& text) {
  LispHostValue v;
  v.kind = LispHostValue::Kind::String;
  v.text = text;
  return v;
}

LispPointAnswer LispPickedPoint(double x, double y, double z) {
  LispPointAnswer answer;
  answer.status = LispPointAnswer::Status::Point;
  answer.x = x;
  answer.y = y;
  answer.z = z;
  return answer;
}

LispPointAnswer LispEnterAnswer() {
  LispPointAnswer answer;
  answer.status = LispPointAnswer::Status::Enter;
  return answer;
}

LispPointAnswer LispEscapeAnswer() {
  LispPointAnswer answer;
  answer.status = LispPointAnswer::Status::Cancel;
  return answer;
}

LispHostValue LispPointValue(double x, double y, double z) {
  LispHostValue v;
  v.kind = LispHostValue::Kind::Point;
  v.x = x;
  v.y = y;
  v.z = z;
  v.dimensions = 3;
  return v;
}

LispHostValue LispPoint2dValue(double x, double y) {
  LispHostValue v = LispPointValue(x, y, 0);
  v.dimensions = 2;
  return v;
}

LispHostValue LispEntityValue(std::uint64_t objectId) {
  LispHostValue v;
  v.kind = LispHostValue::Kind::Entity;
  v.entity = objectId;
  return v;
}
