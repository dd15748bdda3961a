"""NORV's Python companions in one package: norv-replicate (bootstrap and Monte Carlo
replications on SLURM or GNU parallel) and norv-plot (pictures of results files).

Standard library only (Python 3.6 or later); matplotlib, where installed, draws. The build
packs the package into one executable file per tool (a zipapp: build/release/norv-replicate
and norv-plot), which runs wherever python3 does, a cluster's login node included.

  errors      refusals, usage errors, exit statuses, and the one-line report of any failure
  readers     numbers, the free-format records of norv's files, CSV tables, key-value files
  schema      the columns of norv's results table (<results>.csv), found by name
  parmfile    parm.dat as norv reads it, edited byte for byte
  results     the results rows of one run directory (the table, or the free-format file)
  stats       the summaries' arithmetic: normal quantile, sd, percentiles, coverage
  study       a study directory: manifest, study.json, truth, seeds
  prepare     making a study (a bootstrap, norv-simulate's data, existing run directories)
  state       done / running / failed / not started, from a replication's files
  engines     the task script and what runs it: engines.slurm, engines.parallel
  summary     collect and summary
  replicate   norv-replicate's command line
  plot        norv-plot
"""

VERSION = "1.1"  # NORV's version (CMake's project version; tests/replicate checks that they agree)
