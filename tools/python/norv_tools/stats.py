"""The summaries' arithmetic, over plain lists of floats. norv's own bootstrap summary
computes the same figures; tools/replicate/README.md states each rule. Every figure is
made of IEEE operations in a fixed order (sums left to right, squares as products), so
that it is the same bits on any interpreter and can be reproduced elsewhere.

The normal quantile is Wichura's AS 241, as norv-simulate draws its normals; the standard
library's statistics.NormalDist (Python 3.8 on) computes the same algorithm but not the
same bits in every build (its C form differs in the last place for about 3% of p), and
the figures here must not depend on the interpreter.
"""

import math

from .readers import finite


def inverse_normal(p):
    """Quantile of the standard normal distribution: Wichura's AS 241 (PPND16), relative
    accuracy about 1e-16."""
    if not 0.0 < p < 1.0:
        raise ValueError("probability outside (0, 1): {}".format(p))
    q = p - 0.5
    if abs(q) <= 0.425:
        r = 0.180625 - q * q
        num = (((((((2509.0809287301226727 * r + 33430.575583588128105) * r
                    + 67265.770927008700853) * r + 45921.953931549871457) * r
                  + 13731.693765509461125) * r + 1971.5909503065514427) * r
                + 133.14166789178437745) * r + 3.387132872796366608)
        den = (((((((5226.495278852545925 * r + 28729.085735721942674) * r
                    + 39307.89580009271061) * r + 21213.794301586595867) * r
                  + 5394.1960214247511077) * r + 687.1870074920579083) * r
                + 42.313330701600911252) * r + 1.0)
        return q * num / den
    r = p if q < 0 else 1.0 - p
    r = math.sqrt(-math.log(r))
    if r <= 5.0:
        r -= 1.6
        num = (((((((7.7454501427834140764e-4 * r + 0.0227238449892691845833) * r
                    + 0.24178072517745061177) * r + 1.27045825245236838258) * r
                  + 3.64784832476320460504) * r + 5.7694972214606914055) * r
                + 4.6303378461565452959) * r + 1.42343711074968357734)
        den = (((((((1.05075007164441684324e-9 * r + 5.475938084995344946e-4) * r
                    + 0.0151986665636164571966) * r + 0.14810397642748007459) * r
                  + 0.68976733498510000455) * r + 1.6763848301838038494) * r
                + 2.05319162663775882187) * r + 1.0)
    else:
        r -= 5.0
        num = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r
                    + 0.0012426609473880784386) * r + 0.026532189526576123093) * r
                  + 0.29656057182850489123) * r + 1.7848265399172913358) * r
                + 5.4637849111641143699) * r + 6.6579046435011037772)
        den = (((((((2.04426310338993978564e-15 * r + 1.4215117583164458887e-7) * r
                    + 1.8463183175100546818e-5) * r + 7.868691311456132591e-4) * r
                  + 0.0148753612908506148525) * r + 0.13692988092273580531) * r
                + 0.59983220655588793769) * r + 1.0)
    x = num / den
    return -x if q < 0 else x


def total(xs):
    """The sum, added left to right in double precision (not Python 3.12's compensated
    sum(), which would make the figures depend on the interpreter)."""
    out = 0.0
    for x in xs:
        out += x
    return out


def squares_about(xs, centre):
    """The sum of the squared deviations from centre, each square a product (x ** 2 goes
    through the C library's pow, which is not always correctly rounded)."""
    out = 0.0
    for x in xs:
        d = x - centre
        out += d * d
    return out


def mean(xs):
    return total(xs) / len(xs) if xs else None


def sample_sd(xs):
    """Standard deviation with divisor n - 1 about the mean; None below two values."""
    if len(xs) < 2:
        return None
    return math.sqrt(squares_about(xs, mean(xs)) / (len(xs) - 1))


def quantile(xs, p):
    """The (n+1)p-th order statistic, interpolated between neighbours (Hyndman and Fan's
    definition 6; the usual bootstrap percentile, exact for n = 999 at 2.5% and 97.5%),
    held at the smallest or largest value where (n+1)p falls outside 1..n."""
    s = sorted(xs)
    n = len(s)
    if n == 0:
        return None
    h = (n + 1) * p
    if h <= 1:
        return s[0]
    if h >= n:
        return s[-1]
    lo = int(math.floor(h))
    return s[lo - 1] + (h - lo) * (s[lo] - s[lo - 1])


def bootstrap_stats(original, replicates, level):
    """Bootstrap standard error (sd of the replicates), normal interval original +- z se and
    percentile interval of the replicates, over the finite replicates."""
    reps = [x for x in replicates if finite(x)]
    se = sample_sd(reps)
    z = inverse_normal(0.5 + level / 2.0)
    alpha = (1.0 - level) / 2.0
    normal = (original - z * se, original + z * se) if finite(original) and se is not None else (None, None)
    return {"estimate": original if finite(original) else None, "se": se,
            "normal_lo": normal[0], "normal_hi": normal[1],
            "pct_lo": quantile(reps, alpha), "pct_hi": quantile(reps, 1.0 - alpha),
            "n": len(reps)}


def coverage(estimates, ses, truth, z):
    """Share of the intervals estimate +- z se that hold the truth, and its binomial
    standard error sqrt(c (1 - c) / n), over the replications with a finite se."""
    pairs = [(x, s) for x, s in zip(estimates, ses) if finite(x) and finite(s)]
    if not pairs or truth is None:
        return None, None, 0
    hits = sum(1 for x, s in pairs if x - z * s <= truth <= x + z * s)
    c = hits / len(pairs)
    return c, math.sqrt(c * (1.0 - c) / len(pairs)), len(pairs)


def montecarlo_stats(estimates, ses, ses_robust, truth, level):
    """Truth, mean, bias, sd, RMSE (root mean squared error about the truth, divisor n),
    bias/(sd/sqrt(n)), mean reported se and its ratio to sd, coverage of the reported
    intervals with its binomial se; over the replications with a finite estimate."""
    keep = [i for i, x in enumerate(estimates) if finite(x)]
    xs = [estimates[i] for i in keep]
    se = [ses[i] for i in keep]
    ser = [ses_robust[i] for i in keep]
    n = len(xs)
    m = mean(xs)
    sd = sample_sd(xs)
    out = {"truth": truth, "mean": m, "bias": None, "sd": sd, "rmse": None, "bias_t": None,
           "n": n}
    if truth is not None and n:
        out["bias"] = m - truth
        out["rmse"] = math.sqrt(squares_about(xs, truth) / n)
        if sd:
            out["bias_t"] = out["bias"] / (sd / math.sqrt(n))
    z = inverse_normal(0.5 + level / 2.0)
    for suffix, values in (("", se), ("_robust", ser)):
        finite_se = [s for s in values if finite(s)]
        mse = mean(finite_se)
        out["mean_se" + suffix] = mse
        out["se_ratio" + suffix] = mse / sd if mse is not None and sd else None
        c, cse, cn = coverage(xs, values, truth, z)
        out["coverage" + suffix] = c
        out["coverage_se" + suffix] = cse
        out["coverage_n" + suffix] = cn
    return out

