#include "lib.h"

int main(int argc, char** argv) {
  talvo_lib::run(argc, argv);
}
