#pragma once

#include "harness/harness.hpp"

// Self-check group of the decimal amounts.
namespace arbmath::math {

void TestDecimalPrecisionPreservation(selfcheck::T& t);
void TestArithmeticOperations(selfcheck::T& t);
void TestPercentageCalculations(selfcheck::T& t);
void TestMathematicalProperties(selfcheck::T& t);
void FuzzDecimalOperations(selfcheck::F& f);
void BenchmarkDecimalOperations(selfcheck::B& b);

}  // namespace arbmath::math
