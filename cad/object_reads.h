// Small reads from AutoCAD objects through InvokeByName: an object property, a
// collection's count and item, an entity's object name, a real or boolean
// property, and the doubles of an array result. Each tells success, failure and
// a server that has gone apart, and frees whatever else came back.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

// How one read from AutoCAD ended.
enum class ReadOutcome {
  Done,        // the call succeeded and gave what was asked for
  Failed,      // the call failed or gave something else
  ServerGone,  // the automation server is gone
};

// Done when `hr` succeeded and the result was what was asked for; ServerGone
// when `hr` says the server is gone; otherwise Failed.
ReadOutcome OutcomeOf(HRESULT hr, bool gaveWhatWasAsked);

// Releases the object it holds when the scope ends, on every way out.
struct HeldObject {
  IDispatch* object = nullptr;
  HeldObject() = default;
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  ~HeldObject() {
    if (object) object->Release();
  }
};

// Reads the object property `name` of `object` into `*value` (one reference, the
// caller's); anything else that came back is freed and `*value` stays null.
ReadOutcome GetObjectProperty(IDispatch* object, const wchar_t* name, IDispatch** value);

// Reads a collection's Count into `*count`; Failed when it gives no integer.
ReadOutcome ReadCount(IDispatch* collection, long* count);

// A collection's item at `index` (VT_I4) into `*item` (one reference, the caller's).
ReadOutcome ReadItem(IDispatch* collection, long index, IDispatch** item);

// Reads the text property `name` of `object` into `*text`; Failed when it gives
// no VT_BSTR.
ReadOutcome ReadTextProperty(IDispatch* object, const wchar_t* name, std::wstring* text);

// Reads the entity's ObjectName into `*name`; Failed when it gives no text.
ReadOutcome ReadObjectName(IDispatch* entity, std::wstring* name);

// Reads the real property `name` of `object` into `*value`; Failed when it gives
// no VT_R8.
ReadOutcome ReadRealProperty(IDispatch* object, const wchar_t* name, double* value);

// Reads the boolean property `name` of `object` into `*value`; Failed when it
// gives no VT_BOOL.
ReadOutcome ReadBoolProperty(IDispatch* object, const wchar_t* name, bool* value);

// Every element of a VT_ARRAY|VT_R8 result, in storage order; empty for an array
// that holds no doubles.
std::vector<double> ArrayReals(SAFEARRAY* array);
