#pragma once
// The terminal's capabilities, from the system's terminfo database.

// Whether the terminfo entry of $TERM has the boolean capability `name`
// ("bce", say). False for a TERM with no entry, or no TERM at all.
bool TerminfoFlag(const char* name);
