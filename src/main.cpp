#include "lib.hpp"

int main(int argc, char** argv) { qarn_wallet_lib::run(argc, argv); }
