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
// The same numbers, the first hundred or so formed once for the process and looked up after.
double HalfIntGammaKept(int n);

// One log line "(i4,a,f15.8,a,f15.8,a,f15.8)": iteration, e1, e2, e1 + e2.
void write_log(int unit, int iteration, double e1, double e2);
// The log line of a paired run: iteration, E_HF, E_R, E_HF + E_R + E_pair and E_pair.
void write_log_paired(int unit, int iteration, double ehf, double erearr, double epair);
// The message in a 30-character field followed by "hh:mm:ss mm/dd" on standard output.
void timestamp(std::string_view message);
// The line timestamp writes, built from a broken-down local time (month 1..12, day 1..31):
// the message cut or padded to 30 characters, then "(i2,a,i2,a,i2,a,i2,a,i2)" of
// hour:minute:second month/day with a leading blank of hour, minute, second and day shown as 0.
std::string timestamp_line(std::string_view message, int hour, int minute, int second, int month, int day);

// Any of R_nl, dR_nl/dr, d2R_nl/dr2 and the p^2 part (pr2rnl) at one radius (a null pointer skips
// that value), with the values of rnl, ddrrnl, d2dr2rnl and pr2rnl bit for bit. The fast path
// forms the gamma values, the normalisation and the term factors once and shares them between the
// four (the same operations on the same operands, so the same results); the straightforward path
// calls the four routines.
void radial_values(int n, int l, double b, double r, double* R, double* dR, double* d2R, double* P);

// radial_values at count <= radial_lanes radii r[0..count-1] side by side, value i of each
// requested output at index i; every value bit for bit radial_values' (and so rnl's, ...).
inline constexpr int radial_lanes = 8;
void radial_values_lanes(int n, int l, double b, const double* r, int count, double* R, double* dR, double* d2R,
                         double* P);
