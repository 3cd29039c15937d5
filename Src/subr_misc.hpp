// Harmonic-oscillator radial functions with their factorial and gamma helpers, and the two
// small output routines of the run (log line, wall-clock stamp).
#pragma once

#include <string>
#include <string_view>

double rnl(int n, int l, double b, double r);       // R_nl(r) [fm^-3/2]
double ddrrnl(int n, int l, double b, double r);    // dR_nl/dr
double d2dr2rnl(int n, int l, double b, double r);  // d2R_nl/dr2
double pr2rnl(int n, int l, double b, double r);    // -(R'' + (2/r) R'), no centrifugal term

double Factrial(int n);      // n!
double IntGamma(int n);      // Gamma(n) = (n-1)!
double HalfIntGamma(int n);  // Gamma(n + 1/2), built on G = 1.772453850880186

// One log line "(i4,a,f15.8,a,f15.8,a,f15.8)": iteration, e1, e2, e1 + e2.
void write_log(int unit, int iteration, double e1, double e2);
// The message in a 30-character field followed by "hh:mm:ss mm/dd" on standard output.
void timestamp(std::string_view message);
// The line timestamp writes, built from a broken-down local time (month 1..12, day 1..31):
// the message cut or padded to 30 characters, then "(i2,a,i2,a,i2,a,i2,a,i2)" of
// hour:minute:second month/day with a leading blank of hour, minute, second and day shown as 0.
std::string timestamp_line(std::string_view message, int hour, int minute, int second, int month, int day);
