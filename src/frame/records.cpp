// The two exported records. Zero at load; written only by the agglomeration
// and classification-likelihood routines that own them.
#include "zor.h"

extern "C" {
ZOR_API zor_machine_record zormch_ = {0.0};
ZOR_API zor_vvv_record vvvzor_ = {0.0, 0.0, 0.0};
}
