// The special forms and built-in functions, each defined in the file of its kind and all
// registered by the one table in builtin_table.cpp.
#pragma once

#include "simcad/lisp/lisp_internal.h"

namespace simlisp {

Value SpQuote(Machine& m, const Value& form);
Value SpFunction(Machine& m, const Value& form);
Value SpSetq(Machine& m, const Value& form);
Value SpIf(Machine& m, const Value& form);
Value SpCond(Machine& m, const Value& form);
Value SpWhile(Machine& m, const Value& form);
Value SpRepeat(Machine& m, const Value& form);
Value SpProgn(Machine& m, const Value& form);
Value SpForeach(Machine& m, const Value& form);
Value SpAnd(Machine& m, const Value& form);
Value SpOr(Machine& m, const Value& form);
Value SpLambda(Machine& m, const Value& form);
Value SpDefun(Machine& m, const Value& form);
Value FnAdd(Machine& m, const Args& a);
Value FnSub(Machine& m, const Args& a);
Value FnMul(Machine& m, const Args& a);
Value FnDiv(Machine& m, const Args& a);
Value FnInc(Machine& m, const Args& a);
Value FnDec(Machine& m, const Args& a);
Value FnRem(Machine& m, const Args& a);
Value FnMin(Machine& m, const Args& a);
Value FnMax(Machine& m, const Args& a);
Value FnAbs(Machine& m, const Args& a);
Value FnFix(Machine& m, const Args& a);
Value FnFloat(Machine& m, const Args& a);
Value FnSqrt(Machine& m, const Args& a);
Value FnNumEq(Machine& m, const Args& a);
Value FnNumNe(Machine& m, const Args& a);
Value FnLt(Machine& m, const Args& a);
Value FnLe(Machine& m, const Args& a);
Value FnGt(Machine& m, const Args& a);
Value FnGe(Machine& m, const Args& a);
Value FnEqual(Machine& m, const Args& a);
Value FnEq(Machine& m, const Args& a);
Value FnNot(Machine& m, const Args& a);
Value FnZerop(Machine& m, const Args& a);
Value FnMinusp(Machine& m, const Args& a);
Value FnNumberp(Machine& m, const Args& a);
Value FnListp(Machine& m, const Args& a);
Value FnAtom(Machine& m, const Args& a);
Value FnBoundp(Machine& m, const Args& a);
Value FnType(Machine& m, const Args& a);
Value FnCar(Machine& m, const Args& a);
Value FnCdr(Machine& m, const Args& a);
Value FnCadr(Machine& m, const Args& a);
Value FnCddr(Machine& m, const Args& a);
Value FnCaar(Machine& m, const Args& a);
Value FnCdar(Machine& m, const Args& a);
Value FnCaddr(Machine& m, const Args& a);
Value FnCons(Machine& m, const Args& a);
Value FnList(Machine&, const Args& a);
Value FnAppend(Machine& m, const Args& a);
Value FnReverse(Machine& m, const Args& a);
Value FnLength(Machine& m, const Args& a);
Value FnNth(Machine& m, const Args& a);
Value FnLast(Machine& m, const Args& a);
Value FnAssoc(Machine& m, const Args& a);
Value FnMember(Machine& m, const Args& a);
Value FnSubst(Machine& m, const Args& a);
Value FnMapcar(Machine& m, const Args& a);
Value FnApply(Machine& m, const Args& a);
Value FnVlSort(Machine& m, const Args& a);
Value FnEval(Machine& m, const Args& a);
Value FnSet(Machine& m, const Args& a);
Value FnStrcat(Machine& m, const Args& a);
Value FnStrlen(Machine& m, const Args& a);
Value FnSubstr(Machine& m, const Args& a);
Value FnStrcase(Machine& m, const Args& a);
Value FnAscii(Machine& m, const Args& a);
Value FnChr(Machine& m, const Args& a);
Value FnItoa(Machine& m, const Args& a);
Value FnAtoi(Machine& m, const Args& a);
Value FnAtof(Machine& m, const Args& a);
Value FnRtos(Machine& m, const Args& a);
Value FnPrincToString(Machine& m, const Args& a);
Value FnPrin1ToString(Machine& m, const Args& a);
Value FnPrinc(Machine& m, const Args& a);
Value FnPrin1(Machine& m, const Args& a);
Value FnPrint(Machine& m, const Args& a);
Value FnPrompt(Machine& m, const Args& a);
Value FnTerpri(Machine& m, const Args& a);
Value FnFindfile(Machine& m, const Args& a);
Value FnOpen(Machine& m, const Args& a);
Value FnWriteLine(Machine& m, const Args& a);
Value FnWriteChar(Machine& m, const Args& a);
Value FnReadLine(Machine& m, const Args& a);
Value FnClose(Machine& m, const Args& a);
Value FnGetvar(Machine& m, const Args& a);
Value FnSetvar(Machine& m, const Args& a);
Value FnGetpoint(Machine& m, const Args& a);
Value FnEntlast(Machine& m, const Args& a);
Value FnEntget(Machine& m, const Args& a);
Value FnEntdel(Machine& m, const Args& a);
Value FnCommandS(Machine& m, const Args& a);
Value FnVlLoadCom(Machine& m, const Args& a);
Value FnEnameToVla(Machine& m, const Args& a);
Value FnVlaToEname(Machine& m, const Args& a);
Value FnExit(Machine& m, const Args& a);
Value FnCatchAllApply(Machine& m, const Args& a);
Value FnCatchAllErrorP(Machine& m, const Args& a);
Value FnCatchAllErrorMessage(Machine& m, const Args& a);
Value FnPushErrorUsingStack(Machine& m, const Args& a);
Value FnPushErrorUsingCommand(Machine& m, const Args& a);

Value FnVlaxGetAcadObject(Machine& m, const Args& a);
Value FnVlaxMakeSafearray(Machine& m, const Args& a);
Value FnVlaxSafearrayFill(Machine& m, const Args& a);
Value FnVlaxSafearrayToList(Machine& m, const Args& a);
Value FnVlaxMakeVariant(Machine& m, const Args& a);
Value FnVlaxVariantValue(Machine& m, const Args& a);
Value FnVlaxVariantType(Machine& m, const Args& a);
Value FnVlax3dPoint(Machine& m, const Args& a);
Value FnTrans(Machine& m, const Args& a);
Value FnVlaxGetProperty(Machine& m, const Args& a);
Value FnVlaxPutProperty(Machine& m, const Args& a);
Value FnVlaxReleaseObject(Machine& m, const Args& a);
void RequireCom(Machine& m, const wchar_t* name);
void DefineActiveXConstants(Machine& m);

// Binds every special form and built-in function (and PI) in a fresh machine.
void RegisterBuiltins(Machine& m);

}  // namespace simlisp
