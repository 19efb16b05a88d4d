// Writes the benchmarks' synthetic catalogue to a file given on the command line, for looking
// at it with the sqlite3 program or the desktop program.
#include <iostream>

#include "synthetic_catalogue.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Aufruf: synthetic_catalogue <katalog.sqlite3>\n";
        return 2;
    }
    if (auto r = lumarko::bench::make_synthetic_catalogue(argv[1]); !r) {
        std::cerr << "Katalog konnte nicht geschrieben werden: " << r.error() << "\n";
        return 1;
    }
    return 0;
}
