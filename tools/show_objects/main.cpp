// show_objects FOLDER: lists the objects of the Objektid table in FOLDER
// with the value and change count the concentrator last wrote back, so that
// a demonstration shows what arrived from the field.

#include <cstdio>
#include <string>

#include "concentrator/config/object_table.h"
#include "concentrator/image/process_image.h"
#include "platform/paradox_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: show_objects FOLDER\n");
    return 2;
  }
  std::string error;
  const auto table = platform::ParadoxTable::Open(argv[1], "Objektid", &error);
  if (!table) {
    std::fprintf(stderr, "show_objects: %s\n", error.c_str());
    return 1;
  }
  const int id = table->Column("MOOTMISE_ID"), name = table->Column("NIMI"), value = table->Column("VAARTUS"),
            changes = table->Column("MUUTUSI"), type = table->Column("TUUP");
  if (id < 0 || name < 0 || value < 0 || changes < 0 || type < 0) {
    std::fprintf(stderr, "show_objects: table Objektid lacks MOOTMISE_ID, NIMI, VAARTUS, MUUTUSI or TUUP\n");
    return 1;
  }
  std::printf("%-8s %-24s %14s %8s\n", "Id", "Name", "Value", "Changes");
  for (int r = 0; r < table->Row_Count(); ++r) {
    // Binary objects keep the state in the low byte and its ASDU type above.
    auto v = table->Number(r, value);
    if (v && conc::Is_Binary_Type(conc::Object_Type_From_Keyword(table->Text(r, type).value_or(""))))
      v = conc::Decode_Binary_Value(*v).state;
    std::printf("%-8d %-24s %14s %8d\n", table->Integer(r, id).value_or(0), table->Text(r, name).value_or("").c_str(),
                v ? std::to_string(*v).c_str() : "-", table->Integer(r, changes).value_or(0));
  }
  return 0;
}
