"""The engines that run a study's replications: a SLURM job array (slurm) and GNU parallel
(parallel), both running the same task script (task) in each replication's directory."""
