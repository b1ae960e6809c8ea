/*
 * Empty constructor and destructor; CAnimation holds no state.
 */
#include "CAnimation.h"

CAnimation::CAnimation() {}

CAnimation::~CAnimation() {}
