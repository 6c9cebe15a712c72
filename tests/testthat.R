library(testthat)
library(zor)

test_check("zor")
