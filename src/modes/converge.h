#pragma once
// The end of an estimation, after its searches: the estimate taken on to the maximum by
// Newton steps where the searches stopped short of it (unless --literal), the parameters at
// a limit of the likelihood held there, and the standard errors at the estimate. The
// driver's part: the log's records, the progress lines and the checkpoints of the polish.
#include "estimation/preparation.h"
#include "model/loglik.h"
#include "run/state.h"

namespace norv {

// bstar and fstar (the optimiser's scale) the estimate, and st.best.report its figures: the
// convergence, and the standard errors on the data's scale (none for the hybrid or a
// bootstrap replication, as se_note says).
void converge_and_infer(RunState& st, LikelihoodEvaluator& evaluator, const ParamLayout& l,
                        const StandardisedX& sx);

}  // namespace norv
