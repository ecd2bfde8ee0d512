// tarvenel-till: the till application.
#include "shell.hpp"

int main() { return tarvenel::shell::run(); }
