#pragma once
// The command line as one argument text split into words: every byte of code
// 1 to 32 separates words, and there is no quoting.

#include <string>

// Takes the arguments the system handed over (program name first). Linux has
// split them already; they are joined with single blanks and split again by
// the word rule, which gives the same words wherever the shell did no quoting.
void SetArguments(int argc, char** argv);

// The argument text itself, for tests of the word rule.
void SetArgumentText(const std::string& text);

int ArgCount();

// The n-th word, counting from 1; empty when there are fewer than n words.
std::string ArgWord(int n);
