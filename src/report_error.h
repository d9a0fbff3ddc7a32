// Every diagnostic goes through here: "error:" and the text, on standard error.
#ifndef HEXLOOM_REPORT_ERROR_H
#define HEXLOOM_REPORT_ERROR_H

void report_error(const char* text);

#endif
