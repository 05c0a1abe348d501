#!/usr/bin/env python3
"""Reference values for libs/functions/tests/special_functions_test.cpp.

Computed at 120 significant digits with the standard library only (decimal,
fractions), independently of the C++ kernels: log-gamma by Stirling's series
after a shift, the incomplete gamma function by its power series, the
incomplete beta function by its hypergeometric series (and exactly, with
fractions, for whole shapes), erf and erfc by their everywhere-convergent
series. Run: python3 tools/special_reference.py
"""
from decimal import Decimal as D, getcontext
from fractions import Fraction
from math import comb

getcontext().prec = 120


def pi():
    # Machin: pi = 16 atan(1/5) - 4 atan(1/239)
    def atan_inv(n):
        x = D(1) / n
        x2 = x * x
        s, t, k = D(0), x, 0
        while True:
            term = t / (2 * k + 1)
            if abs(term) < D(10) ** -130:
                return s
            s += term if k % 2 == 0 else -term
            t *= x2
            k += 1
    return 16 * atan_inv(5) - 4 * atan_inv(239)


PI = pi()

# Bernoulli numbers B2..B60 as fractions.
def bernoulli(n):
    a = [Fraction(0)] * (n + 1)
    out = []
    for m in range(n + 1):
        a[m] = Fraction(1, m + 1)
        for j in range(m, 0, -1):
            a[j - 1] = j * (a[j - 1] - a[j])
        out.append(a[0])
    return out


B = bernoulli(60)


def lgamma_pos(x):
    x = D(x)
    shift = D(0)
    while x < 60:
        shift += x.ln()
        x += 1
    s = (x - D("0.5")) * x.ln() - x + (2 * PI).ln() / 2
    for k in range(1, 30):
        b = B[2 * k]
        s += D(b.numerator) / D(b.denominator) / (2 * k * (2 * k - 1) * x ** (2 * k - 1))
    return s - shift


def lgamma(x):
    x = D(x)
    if x < D("0.5"):
        # reflection with |sin(pi x)| by series
        y = PI * x
        sin = D(0)
        t = y
        k = 1
        while abs(t) > D(10) ** -125:
            sin += t
            t *= -y * y / ((2 * k) * (2 * k + 1))
            k += 1
        return (PI / abs(sin)).ln() - lgamma_pos(1 - x), sin < 0
    return lgamma_pos(x), False


def gamma(x):
    lg, neg = lgamma(x)
    g = lg.exp()
    return -g if neg else g


def reg_p(a, x):
    a, x = D(a), D(x)
    s, t, k = D(0), D(1), 0
    while True:
        s += t
        k += 1
        t *= x / (a + k)
        if t < s * D(10) ** -110:
            break
    return s * (a * x.ln() - x - lgamma_pos(a + 1)).exp()


def inc_beta(x, a, b):
    x, a, b = D(x), D(a), D(b)
    if x > D("0.5"):
        return 1 - inc_beta(1 - x, b, a)
    s, t, n = D(0), D(1), 0
    while True:
        term = t / (a + n)
        s += term
        if n > 5 and abs(term) < abs(s) * D(10) ** -110:
            break
        t *= (n + 1 - b) * x / (n + 1)
        n += 1
    lb = lgamma_pos(a) + lgamma_pos(b) - lgamma_pos(a + b)
    return s * (a * x.ln() - lb).exp()


def inc_beta_exact(x, a, b):
    x = Fraction(x)
    n = a + b - 1
    return sum(comb(n, j) * x ** j * (1 - x) ** (n - j) for j in range(a, n + 1))


def erf(x):
    x = D(x)
    if x < 0:
        return -erf(-x)
    # erf x = 2/sqrt(pi) e^{-x^2} sum 2^n x^{2n+1} / (1 3 ... (2n+1))
    s, t, n = D(0), x, 0
    while True:
        s += t
        n += 1
        t *= 2 * x * x / (2 * n + 1)
        if t < s * D(10) ** -115:
            break
    return 2 / PI.sqrt() * (-x * x).exp() * s


def g(v):
    return format(float(v), ".17g")


if __name__ == "__main__":
    print("gamma")
    for x in ["0.5", "1.5", "2.5", "3.7", "10.1", "20.5", "100.5", "171.5", "-0.5", "-1.5", "-2.3", "0.1", "1e-5"]:
        print(x, g(gamma(x)))
    print("ln_gamma")
    for x in ["0.5", "3", "3.7", "14.5", "15", "100.5", "1000.25", "1e6", "-0.5", "-2.3", "1e-5"]:
        print(x, g(lgamma(x)[0]))
    print("reg_gamma_p / q")
    for a, x in [("0.5", "0.2"), ("1", "0.5"), ("2.5", "1"), ("3", "5"), ("10", "3"), ("10", "15"), ("0.5", "4"), ("50", "60"), ("100", "90"), ("7.3", "20")]:
        p = reg_p(a, x)
        print(a, x, g(p), g(1 - p))
    print("reg_inc_beta")
    for x, a, b in [("0.3", "2", "3"), ("0.7", "2", "3"), ("0.5", "0.5", "0.5"), ("0.1", "2.5", "4.5"), ("0.9", "10", "2.5"), ("0.45", "30", "40")]:
        print(x, a, b, g(inc_beta(x, a, b)))
    for x, a, b in [("0.25", 3, 5), ("0.8", 7, 2)]:
        print("exact", x, a, b, g(D(inc_beta_exact(Fraction(x), a, b).numerator) / D(inc_beta_exact(Fraction(x), a, b).denominator)))
    print("erf / erfc")
    for x in ["0.1", "0.3", "0.49", "0.5", "1", "2", "3.5", "5", "-0.3", "-1", "-2"]:
        e = erf(x)
        print(x, g(e), g(1 - e))
