#include "lib.hpp"

int main() { qarn_wallet_lib::run(); }
