// The stand-in CAD's AutoLISP interpreter. Built-in functions on lists.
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
// Built-in functions: lists
// =======================================================================================

const Value& ConsArg(Machine& m, const Value& v) {
  if (!IsList(v)) BadType(m, L"consp", v);
  return v;
}
Value Car(Machine& m, const Value& v) { return ConsArg(m, v) ? v->car : nullptr; }
Value Cdr(Machine& m, const Value& v) { return ConsArg(m, v) ? v->cdr : nullptr; }

// (car list) (cdr list) and the compositions the routines use
Value FnCar(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Car(m, a[0]);
}
Value FnCdr(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Cdr(m, a[0]);
}
Value FnCadr(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Car(m, Cdr(m, a[0]));
}
Value FnCddr(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Cdr(m, Cdr(m, a[0]));
}
Value FnCaar(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Car(m, Car(m, a[0]));
}
Value FnCdar(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Cdr(m, Car(m, a[0]));
}
Value FnCaddr(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Car(m, Cdr(m, Cdr(m, a[0])));
}

// (cons first rest): a dotted pair when rest is an atom
Value FnCons(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  return Cons(a[0], a[1]);
}

// (list item ...)
Value FnList(Machine&, const Args& a) { return ListFrom(a); }

// (append [list ...])
Value FnAppend(Machine& m, const Args& a) {
  Args items;
  for (const auto& list : a) {
    ListArg(m, list);
    for (Value p = list; IsCons(p); p = p->cdr) items.push_back(p->car);
  }
  return ListFrom(items);
}

// (reverse list)
Value FnReverse(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  Value out;
  for (Value p = ListArg(m, a[0]); IsCons(p); p = p->cdr) out = Cons(p->car, out);
  return out;
}

// (length list)
Value FnLength(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  std::int32_t n = 0;
  for (Value p = ListArg(m, a[0]); IsCons(p); p = p->cdr) ++n;
  return MakeInt(n);
}

// (nth index list): counts from 0, nil past the end
Value FnNth(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  std::int32_t n = Integer(m, a[0]);
  Value p = ListArg(m, a[1]);
  if (n < 0) return nullptr;
  for (; IsCons(p) && n > 0; p = p->cdr) --n;
  return IsCons(p) ? p->car : nullptr;
}

// (last list)
Value FnLast(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  Value p = ListArg(m, a[0]);
  if (!p) return nullptr;
  while (IsCons(p->cdr)) p = p->cdr;
  return p->car;
}

// (assoc key alist): the first sublist whose car is equal to key
Value FnAssoc(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  for (Value p = ListArg(m, a[1]); IsCons(p); p = p->cdr)
    if (IsCons(p->car) && Equal(p->car->car, a[0], 0)) return p->car;
  return nullptr;
}

// (member item list): the rest of the list from the first element equal to item
Value FnMember(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  for (Value p = ListArg(m, a[1]); IsCons(p); p = p->cdr)
    if (Equal(p->car, a[0], 0)) return p;
  return nullptr;
}

// (subst new old list)
Value Subst(const Value& nw, const Value& old, const Value& tree) {
  if (Equal(tree, old, 0)) return nw;
  if (!IsCons(tree)) return tree;
  return Cons(Subst(nw, old, tree->car), Subst(nw, old, tree->cdr));
}
Value FnSubst(Machine& m, const Args& a) {
  CheckArgs(m, a, 3, 3);
  return Subst(a[0], a[1], ListArg(m, a[2]));
}

// (mapcar function list1 [list2 ...]): stops at the end of the shortest list
Value FnMapcar(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, kAny);
  Args lists(a.begin() + 1, a.end());
  for (const auto& l : lists) ListArg(m, l);
  Args results;
  while (true) {
    Args callArgs;
    for (auto& l : lists) {
      if (!IsCons(l)) return ListFrom(results);
      callArgs.push_back(l->car);
      l = l->cdr;
    }
    results.push_back(CallFunction(m, a[0], callArgs));
  }
}

// (apply function list)
Value FnApply(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  return CallFunction(m, a[0], VectorFrom(ListArg(m, a[1])));
}

// (vl-sort list comparison): a stable merge sort that then drops elements equal to the one
// before them, as AutoLISP's vl-sort drops duplicates: (vl-sort '(3 2 1 3) '<) is (1 2 3).
Value FnVlSort(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  Args items = VectorFrom(ListArg(m, a[0]));
  Args buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        buffer[k++] = CallFunction(m, a[1], {items[j], items[i]}) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    items.swap(buffer);
  }
  Args unique;
  for (const auto& v : items)
    if (unique.empty() || !Equal(unique.back(), v, 0)) unique.push_back(v);
  return ListFrom(unique);
}

// (eval expr) (set 'sym value)
Value FnEval(Machine& m, const Args& a) {
  CheckArgs(m, a, 1, 1);
  return Eval(m, a[0]);
}
Value FnSet(Machine& m, const Args& a) {
  CheckArgs(m, a, 2, 2);
  if (!a[0] || a[0]->type != CellType::Sym || a[0] == m.t) BadType(m, L"symbolp", a[0]);
  a[0]->value = a[1];
  return a[1];
}

}  // namespace simlisp
