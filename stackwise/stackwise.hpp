#pragma once
// The whole expression library: conversion, evaluation, number text.
#include "stackwise/number_text.hpp"
#include "stackwise/result.hpp"
#include "stackwise/rpn_convert.hpp"
#include "stackwise/rpn_evaluate.hpp"
