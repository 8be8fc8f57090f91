#pragma once
// The node classes of the PLCopen TC6 2.01 binding: one interface per row of
// tc6_classes.table (project, headers, data types, POUs, bodies and their
// graphical objects, configurations, resources and tasks), made from the
// table at build time.
//
// Every interface offers, in this order: its parent's operations; a getter
// per attribute; a getter per child element and list; a setter per
// attribute and text child. Getters are Get_<name>, setters Set_<name>;
// collections and lists add Get_Item(index), Add() and Insert(index).
// Getters only read: an absent child element comes as an empty handle, an
// absent attribute or text child reads empty. Setters, Add and Insert make
// what is absent, each new element at its place in the schema order.

#include "setup/plc_project/tc6_classes_generated.h"  // IWYU pragma: export
