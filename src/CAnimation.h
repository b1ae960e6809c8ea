/*
 * Declares CAnimation, a class with only a constructor and destructor.
 */
#ifndef CANIMATION_H
#define CANIMATION_H

class CAnimation {
  public:
    CAnimation();
    ~CAnimation();
};

#endif
