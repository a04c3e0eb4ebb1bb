/*
 * What a known folder's redirection capabilities mean, for every caller that
 * asks before it moves a folder through the known-folder manager.
 */
#ifndef TESSEL_REDIRECTIONCAPABILITIES_H
#define TESSEL_REDIRECTIONCAPABILITIES_H

#include "platform/tesselPlatform.h"

/* The system allows a folder to be redirected when one of the allow bits is
 * set and none of the deny bits. */
inline bool RedirectionAllowed(KF_REDIRECTION_CAPABILITIES capabilities)
{
   return (capabilities & KF_REDIRECTION_CAPABILITIES_ALLOW_ALL) != 0 &&
          (capabilities & KF_REDIRECTION_CAPABILITIES_DENY_ALL) == 0;
}

#endif
