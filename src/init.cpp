// Registration of the library's routines with R, so that library(zor) is all
// a user needs and .Fortran finds every routine by its registered name
// ("esei" for esei_) without a search of the whole symbol table.
//
// This is the only file that includes R's headers. The library sources use
// their own BLAS/LAPACK prototypes (frame/abi.h), which disagree with R's
// R_ext/BLAS.h on drotg_, so the two sets never meet in one translation unit.
//
// One line per routine, with its number of arguments. Only routines without a
// function result are listed: .Fortran discards results, so det2zr_, detzr2_
// and vvvtij_ are useful only to the library itself.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "zor.h"

namespace {

template <typename F>
DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(f);
}

const R_FortranMethodDef fortran_routines[] = {
    // triangular factors, ranges, packed pair tables, centring, volume
    {"drnge", routine(&drnge_), 5},
    {"zorrup", routine(&zorrup_), 5},
    {"zorswp", routine(&zorswp_), 3},
    {"zorcpy", routine(&zorcpy_), 3},
    {"zortrw", routine(&zortrw_), 5},
    {"zorvol", routine(&zorvol_), 11},
    {"svdlwk", routine(&svdlwk_), 2},
    // E-steps
    {"esei", routine(&esei_), 9},
    {"esvi", routine(&esvi_), 9},
    {"esnei", routine(&esnei_), 10},
    {"esnvi", routine(&esnvi_), 10},
    {"eseee", routine(&eseee_), 10},
    {"esneee", routine(&esneee_), 11},
    {"esvvv", routine(&esvvv_), 10},
    {"esnvvv", routine(&esnvvv_), 11},
    {"esxev", routine(&esxev_), 13},
    {"esnxev", routine(&esnxev_), 14},
    {"eseei", routine(&eseei_), 9},
    {"esvei", routine(&esvei_), 9},
    {"esevi", routine(&esevi_), 9},
    {"esvvi", routine(&esvvi_), 9},
    {"esneei", routine(&esneei_), 10},
    {"esnvei", routine(&esnvei_), 10},
    {"esnevi", routine(&esnevi_), 10},
    {"esnvvi", routine(&esnvvi_), 10},
    // M-steps
    {"msei", routine(&msei_), 9},
    {"msvi", routine(&msvi_), 9},
    {"msnei", routine(&msnei_), 10},
    {"msnvi", routine(&msnvi_), 10},
    {"mseee", routine(&mseee_), 11},
    {"msneee", routine(&msneee_), 12},
    {"msvvv", routine(&msvvv_), 11},
    {"msnvvv", routine(&msnvvv_), 12},
    {"mseev", routine(&mseev_), 14},
    {"msneev", routine(&msneev_), 15},
    {"msvev", routine(&msvev_), 18},
    {"msnvev", routine(&msnvev_), 19},
    {"mseei", routine(&mseei_), 9},
    {"msevi", routine(&msevi_), 9},
    {"msvvi", routine(&msvvi_), 9},
    {"msvei", routine(&msvei_), 13},
    {"msneei", routine(&msneei_), 10},
    {"msnevi", routine(&msnevi_), 10},
    {"msnvvi", routine(&msnvvi_), 10},
    {"msnvei", routine(&msnvei_), 14},
    // EM
    {"meei", routine(&meei_), 11},
    {"mevi", routine(&mevi_), 10},
    {"menei", routine(&menei_), 12},
    {"menvi", routine(&menvi_), 11},
    {"meeee", routine(&meeee_), 12},
    {"meneee", routine(&meneee_), 13},
    {"mevvv", routine(&mevvv_), 12},
    {"menvvv", routine(&menvvv_), 13},
    {"meeev", routine(&meeev_), 15},
    {"meneev", routine(&meneev_), 16},
    {"mevev", routine(&mevev_), 17},
    {"menvev", routine(&menvev_), 18},
    {"meeei", routine(&meeei_), 11},
    {"meevi", routine(&meevi_), 11},
    {"mevvi", routine(&mevvi_), 11},
    {"mevei", routine(&mevei_), 13},
    {"meneei", routine(&meneei_), 12},
    {"menevi", routine(&menevi_), 12},
    {"menvvi", routine(&menvvi_), 12},
    {"menvei", routine(&menvei_), 14},
    // log-space E-steps and EM
    {"lesei", routine(&lesei_), 9},
    {"lesvi", routine(&lesvi_), 9},
    {"lesnei", routine(&lesnei_), 10},
    {"lesnvi", routine(&lesnvi_), 10},
    {"leseee", routine(&leseee_), 10},
    {"lesneee", routine(&lesneee_), 11},
    {"lesvvv", routine(&lesvvv_), 10},
    {"lesnvvv", routine(&lesnvvv_), 11},
    {"lesxev", routine(&lesxev_), 13},
    {"lesnxev", routine(&lesnxev_), 14},
    {"leseei", routine(&leseei_), 9},
    {"lesvei", routine(&lesvei_), 9},
    {"lesevi", routine(&lesevi_), 9},
    {"lesvvi", routine(&lesvvi_), 9},
    {"lesneei", routine(&lesneei_), 10},
    {"lesnvei", routine(&lesnvei_), 10},
    {"lesnevi", routine(&lesnevi_), 10},
    {"lesnvvi", routine(&lesnvvi_), 10},
    {"lmeei", routine(&lmeei_), 11},
    {"lmevi", routine(&lmevi_), 10},
    {"lmenei", routine(&lmenei_), 12},
    {"lmenvi", routine(&lmenvi_), 11},
    {"lmeeee", routine(&lmeeee_), 12},
    {"lmeneee", routine(&lmeneee_), 13},
    {"lmevvv", routine(&lmevvv_), 12},
    {"lmenvvv", routine(&lmenvvv_), 13},
    {"lmeeev", routine(&lmeeev_), 15},
    {"lmeneev", routine(&lmeneev_), 16},
    {"lmevev", routine(&lmevev_), 17},
    {"lmenvev", routine(&lmenvev_), 18},
    {"lmeeei", routine(&lmeeei_), 11},
    {"lmeevi", routine(&lmeevi_), 11},
    {"lmevvi", routine(&lmevvi_), 11},
    {"lmevei", routine(&lmevei_), 13},
    {"lmeneei", routine(&lmeneei_), 12},
    {"lmenevi", routine(&lmenevi_), 12},
    {"lmenvvi", routine(&lmenvvi_), 12},
    {"lmenvei", routine(&lmenvei_), 14},
    // single-component fits
    {"onexi", routine(&onexi_), 6},
    {"onexxx", routine(&onexxx_), 7},
    {"onexev", routine(&onexev_), 10},
    {"onexxi", routine(&onexxi_), 6},
    // posterior modes under the conjugate prior
    {"mspei", routine(&mspei_), 16},
    {"mspvi", routine(&mspvi_), 16},
    {"mspeee", routine(&mspeee_), 16},
    {"mspvvv", routine(&mspvvv_), 16},
    {"mspeev", routine(&mspeev_), 16},
    {"mspvev", routine(&mspvev_), 16},
    {"mspeei", routine(&mspeei_), 16},
    {"mspvei", routine(&mspvei_), 16},
    {"mspevi", routine(&mspevi_), 16},
    {"mspvvi", routine(&mspvvi_), 16},
    {"mspnei", routine(&mspnei_), 17},
    {"mspnvi", routine(&mspnvi_), 17},
    {"mspneee", routine(&mspneee_), 17},
    {"mspnvvv", routine(&mspnvvv_), 17},
    {"mspneev", routine(&mspneev_), 17},
    {"mspnvev", routine(&mspnvev_), 17},
    {"mspneei", routine(&mspneei_), 17},
    {"mspnvei", routine(&mspnvei_), 17},
    {"mspnevi", routine(&mspnevi_), 17},
    {"mspnvvi", routine(&mspnvvi_), 17},
    {"mepei", routine(&mepei_), 16},
    {"mepvi", routine(&mepvi_), 16},
    {"mepeee", routine(&mepeee_), 16},
    {"mepvvv", routine(&mepvvv_), 16},
    {"mepeev", routine(&mepeev_), 16},
    {"mepvev", routine(&mepvev_), 16},
    {"mepeei", routine(&mepeei_), 16},
    {"mepvei", routine(&mepvei_), 16},
    {"mepevi", routine(&mepevi_), 16},
    {"mepvvi", routine(&mepvvi_), 16},
    {"mepnei", routine(&mepnei_), 17},
    {"mepnvi", routine(&mepnvi_), 17},
    {"mepneee", routine(&mepneee_), 17},
    {"mepnvvv", routine(&mepnvvv_), 17},
    {"mepneev", routine(&mepneev_), 17},
    {"mepnvev", routine(&mepnvev_), 17},
    {"mepneei", routine(&mepneei_), 17},
    {"mepnvei", routine(&mepnvei_), 17},
    {"mepnevi", routine(&mepnevi_), 17},
    {"mepnvvi", routine(&mepnvvi_), 17},
    // agglomeration
    {"hcei", routine(&hcei_), 9},
    {"hcvi", routine(&hcvi_), 10},
    {"hceee", routine(&hceee_), 12},
    {"hcvvv", routine(&hcvvv_), 14},
    {"hcefv", routine(&hcefv_), 16},
    {"hcvfv", routine(&hcvfv_), 17},
    // classification log-likelihood along a merge sequence
    {"likei", routine(&likei_), 10},
    {"likvi", routine(&likvi_), 11},
    {"likeee", routine(&likeee_), 11},
    {"likvvv", routine(&likvvv_), 12},
    {"likefv", routine(&likefv_), 18},
    {"likvfv", routine(&likvfv_), 19},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void attribute_visible R_init_zor(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, fortran_routines, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
