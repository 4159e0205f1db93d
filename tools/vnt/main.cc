// vnt: looks into, checks and exports files of the Vantrose table-file format.

#include <iostream>
#include <string>
#include <vector>

#include "tools/vnt/verbs.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const int status = vantrose::vnt::RunVnt(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  std::cout.flush();
  return status;
}
