#!/usr/bin/env python3
"""Reference rows for the FV, NPER, RRI, PDURATION, CUMIPMT and CUMPRINC
cases of libs/functions/tests/extreme_args_test.cpp.

Each figure is the function's defining formula evaluated with mpmath at 600
significant digits on the very doubles the test passes (a double converts to
mpmath exactly), rounded once to the nearest double. CUMIPMT and CUMPRINC add
the interest of each period as the payment schedule defines it, period by
period. A result beyond the largest double prints as kNotRepresentable.
Run: python3 tools/annuity_reference.py
"""
import sys

from mpmath import mp, mpf, log, power

mp.dps = 600
DBL_MAX = mpf(sys.float_info.max)


def timing(t):
    return 0 if t == 0 else 1


def fv(rate, nper, pmt, pv=0.0, type_=0.0):
    r, n, pmt, pv, t = map(mpf, (rate, nper, pmt, pv, timing(type_)))
    if r == 0:
        return -(n * pmt + pv)
    q = power(1 + r, n)
    return -((q - 1) * (pmt * (1 + r * t)) / r + pv * q)


def nper(rate, pmt, pv, fv=0.0, type_=0.0):
    r, pmt, pv, fv, t = map(mpf, (rate, pmt, pv, fv, timing(type_)))
    a = pmt * (1 + r * t)
    x = (a - fv * r) / (pv * r + a)
    return log(x) / log(1 + r)


def rri(n, pv, fv):
    n, pv, fv = map(mpf, (n, pv, fv))
    return power(fv / pv, 1 / n) - 1


def pduration(rate, pv, fv):
    r, pv, fv = map(mpf, (rate, pv, fv))
    return (log(fv) - log(pv)) / log(1 + r)


def payment(r, n, pv, t):
    q = power(1 + r, n)
    return -r * (pv * q) / ((1 + r * t) * (q - 1))


def interest(r, k, n, pv, t):
    if k == 1 and t == 1:
        return mpf(0)
    p = payment(r, n, pv, t)
    q = power(1 + r, k - 1)
    b = (q - 1) * (t * r + 1) * p / r + pv * q
    i = -b * r
    return i / (1 + r) if t == 1 else i


def cumulative(principal, rate, n, pv, start, end, t):
    r, pv = mpf(rate), mpf(pv)
    n, start, end = int(n), int(start), int(end)
    p = payment(r, n, pv, t)
    total = mpf(0)
    for k in range(start, end + 1):
        i = interest(r, k, n, pv, t)
        total += p - i if principal else i
    return total


def cumipmt(*a):
    return cumulative(False, *a)


def cumprinc(*a):
    return cumulative(True, *a)


CASES = [
    ("FV", fv, (1e-10, 360.0, -500.0)),
    ("FV", fv, (1e-12, 10000.0, -500.0, 0.0, 1.0)),
    ("FV", fv, (-1e-09, 120.0, -500.0, 1000.0)),
    ("FV", fv, (3e-08, 1200.0, 0.0, -1000.0)),
    ("FV", fv, (0.5, 2000.0, 0.0, -1e-300)),
    ("FV", fv, (0.3, 3000.0, -1e-300, 0.0, 1.0)),
    ("FV", fv, (0.5, 2000.0, -100.0)),
    ("FV", fv, (0.2, 5000.0, -1.0, 1000.0)),
    ("FV", fv, (-0.5, 100.0, -10.0, 1000.0)),
    ("FV", fv, (0.05, -10.0, -100.0, 1000.0)),
    ("FV", fv, (0.005, 10.0, -200.0, -500.0, 1.0)),
    ("NPER", nper, (1e-10, -500.0, 100000.0)),
    ("NPER", nper, (1e-12, -100.0, 10000.0, 0.0, 1.0)),
    ("NPER", nper, (1e-09, -100.0, 0.0, 50000.0)),
    ("NPER", nper, (-1e-09, -500.0, 60000.0)),
    ("NPER", nper, (2e-15, -1.0, 100.0, -50.0)),
    ("NPER", nper, (0.01, -100.0, 1000.0)),
    ("NPER", nper, (0.15, -250.5, 1669.99)),
    ("NPER", nper, (0.1, -1e-200, 0.0, 1e200)),
    ("RRI", rri, (96.0, 10000.0, 11000.0)),
    ("RRI", rri, (1000000.0, 100.0, 100.0001)),
    ("RRI", rri, (1e12, 1.0, 2.0)),
    ("RRI", rri, (1000.0, 1e-300, 1e300)),
    ("RRI", rri, (1000.0, 1e300, 1e-300)),
    ("RRI", rri, (2.0, -1.0, -4.0)),
    ("RRI", rri, (0.001, 1.0, 2.0)),
    ("RRI", rri, (0.0001, 1.0, 2.0)),
    ("PDURATION", pduration, (0.1, 1.0, 1e-10)),
    ("PDURATION", pduration, (0.1, 1e300, 1e-300)),
    ("PDURATION", pduration, (0.1, 2200.0, 2000.0)),
]

for t in (0, 1):
    for f, name in ((cumipmt, "CUMIPMT"), (cumprinc, "CUMPRINC")):
        for args in ((0.0075, 360, 125000.0, 13, 24),
                     (1e-10, 360, 125000.0, 13, 24),
                     (1e-10, 360, 125000.0, 1, 360),
                     (0.2, 700, 2531411.35, 690, 700),
                     (0.2, 700, 2531411.35, 1, 5),
                     (0.2, 700, 2531411.35, 2, 6),
                     (0.25, 600, 1000000.0, 300, 310),
                     (0.5, 3000, 1000.0, 2990, 3000),
                     (0.1, 10, 1000.0, 1, 3)):
            CASES.append((name, f, args + (t,)))


def show(x):
    if abs(x) > DBL_MAX:
        return "kNotRepresentable"
    return repr(float(x))


def arg(x):
    return repr(float(x))


for name, f, args in CASES:
    print('    {"%s", {%s}, %s},' % (name, ", ".join(arg(a) for a in args), show(f(*args))))
