// The stand-in CAD's AutoLISP interpreter. The one table of special forms and built-in
// functions, and their registration.
#include "simcad/lisp/lisp_internal.h"
#include "simcad/lisp/builtins.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace simlisp {

// =======================================================================================
// The table of built-in functions
// =======================================================================================

struct BuiltinEntry {
  const wchar_t* name;
  BuiltinFn function;
};

struct SpecialEntry {
  const wchar_t* name;
  SpecialFn function;
};

const SpecialEntry kSpecialForms[] = {
    {L"QUOTE", SpQuote},     {L"FUNCTION", SpFunction}, {L"SETQ", SpSetq},   {L"IF", SpIf},
    {L"COND", SpCond},       {L"WHILE", SpWhile},       {L"REPEAT", SpRepeat}, {L"PROGN", SpProgn},
    {L"FOREACH", SpForeach}, {L"AND", SpAnd},           {L"OR", SpOr},       {L"LAMBDA", SpLambda},
    {L"DEFUN", SpDefun},
};

const BuiltinEntry kBuiltins[] = {
    {L"+", FnAdd}, {L"-", FnSub}, {L"*", FnMul}, {L"/", FnDiv}, {L"1+", FnInc}, {L"1-", FnDec},
    {L"REM", FnRem}, {L"MIN", FnMin}, {L"MAX", FnMax}, {L"ABS", FnAbs}, {L"FIX", FnFix},
    {L"FLOAT", FnFloat}, {L"SQRT", FnSqrt},
    {L"=", FnNumEq}, {L"/=", FnNumNe}, {L"<", FnLt}, {L"<=", FnLe}, {L">", FnGt}, {L">=", FnGe},
    {L"EQUAL", FnEqual}, {L"EQ", FnEq}, {L"NOT", FnNot}, {L"NULL", FnNot},
    {L"ZEROP", FnZerop}, {L"MINUSP", FnMinusp}, {L"NUMBERP", FnNumberp}, {L"LISTP", FnListp},
    {L"ATOM", FnAtom}, {L"BOUNDP", FnBoundp}, {L"TYPE", FnType},
    {L"CAR", FnCar}, {L"CDR", FnCdr}, {L"CADR", FnCadr}, {L"CDDR", FnCddr}, {L"CAAR", FnCaar},
    {L"CDAR", FnCdar}, {L"CADDR", FnCaddr}, {L"CONS", FnCons}, {L"LIST", FnList},
    {L"APPEND", FnAppend}, {L"REVERSE", FnReverse}, {L"LENGTH", FnLength}, {L"NTH", FnNth},
    {L"LAST", FnLast}, {L"ASSOC", FnAssoc}, {L"MEMBER", FnMember}, {L"SUBST", FnSubst},
    {L"MAPCAR", FnMapcar}, {L"APPLY", FnApply}, {L"VL-SORT", FnVlSort}, {L"EVAL", FnEval},
    {L"SET", FnSet},
    {L"STRCAT", FnStrcat}, {L"STRLEN", FnStrlen}, {L"SUBSTR", FnSubstr}, {L"STRCASE", FnStrcase},
    {L"ASCII", FnAscii}, {L"CHR", FnChr},
    {L"ITOA", FnItoa}, {L"ATOI", FnAtoi}, {L"ATOF", FnAtof}, {L"RTOS", FnRtos},
    {L"VL-PRINC-TO-STRING", FnPrincToString}, {L"VL-PRIN1-TO-STRING", FnPrin1ToString},
    {L"PRINC", FnPrinc}, {L"PRIN1", FnPrin1}, {L"PRINT", FnPrint}, {L"PROMPT", FnPrompt},
    {L"TERPRI", FnTerpri}, {L"FINDFILE", FnFindfile}, {L"OPEN", FnOpen}, {L"WRITE-LINE", FnWriteLine},
    {L"WRITE-CHAR", FnWriteChar},
    {L"READ-LINE", FnReadLine}, {L"CLOSE", FnClose},
    {L"GETVAR", FnGetvar}, {L"SETVAR", FnSetvar}, {L"GETPOINT", FnGetpoint},
    {L"ENTLAST", FnEntlast}, {L"ENTGET", FnEntget}, {L"ENTDEL", FnEntdel}, {L"COMMAND-S", FnCommandS},
    {L"VL-LOAD-COM", FnVlLoadCom}, {L"VLAX-ENAME->VLA-OBJECT", FnEnameToVla},
    {L"VLAX-VLA-OBJECT->ENAME", FnVlaToEname},
    {L"VLAX-GET-ACAD-OBJECT", FnVlaxGetAcadObject}, {L"VLAX-MAKE-SAFEARRAY", FnVlaxMakeSafearray},
    {L"VLAX-SAFEARRAY-FILL", FnVlaxSafearrayFill}, {L"VLAX-SAFEARRAY->LIST", FnVlaxSafearrayToList},
    {L"VLAX-MAKE-VARIANT", FnVlaxMakeVariant}, {L"VLAX-VARIANT-VALUE", FnVlaxVariantValue},
    {L"VLAX-VARIANT-TYPE", FnVlaxVariantType}, {L"VLAX-3D-POINT", FnVlax3dPoint}, {L"TRANS", FnTrans},
    {L"VLAX-GET-PROPERTY", FnVlaxGetProperty}, {L"VLAX-PUT-PROPERTY", FnVlaxPutProperty},
    {L"VLAX-RELEASE-OBJECT", FnVlaxReleaseObject},
    {L"EXIT", FnExit}, {L"QUIT", FnExit}, {L"VL-CATCH-ALL-APPLY", FnCatchAllApply},
    {L"VL-CATCH-ALL-ERROR-P", FnCatchAllErrorP},
    {L"VL-CATCH-ALL-ERROR-MESSAGE", FnCatchAllErrorMessage},
    {L"*PUSH-ERROR-USING-STACK*", FnPushErrorUsingStack},
    {L"*PUSH-ERROR-USING-COMMAND*", FnPushErrorUsingCommand},
    {L"*POP-ERROR-MODE*", FnPushErrorUsingStack},
};

void RegisterBuiltins(Machine& m) {
  for (const auto& entry : kSpecialForms) {
    Value sym = Intern(m, entry.name);
    auto c = std::make_shared<Cell>();
    c->type = CellType::Special;
    c->special = entry.function;
    c->text = entry.name;
    sym->value = c;
  }
  for (const auto& entry : kBuiltins) {
    Value sym = Intern(m, entry.name);
    auto c = std::make_shared<Cell>();
    c->type = CellType::Subr;
    c->builtin = entry.function;
    c->text = entry.name;
    sym->value = c;
  }
  Intern(m, L"PI")->value = MakeReal(3.14159265358979323846);
}

}  // namespace simlisp
