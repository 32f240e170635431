// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h); like the other extensions its names live in the namespace ext.
//
// Setting a dynamic body's velocities, for starting a scene in motion and for restoring a saved
// state (NewtonStats.h reads them). Like the functions of NewtonImport.h, each throws
// ENewtonError for a null pointer, a handle that is not a live body, or a value that is not
// finite, naming the function and the value, and then changes nothing. They allocate nothing and
// may be called from the callbacks of a NewtonUpdate or a query of the same world; set from a
// force callback, a velocity is what the step starts from.
#pragma once

#include "engine/NewtonImport_Types.h"

namespace ext {

// Sets the body's linear velocity (TVector3, units/s) or angular velocity (TVector3, rad/s about
// world axes). A body given a velocity other than zero is woken, with the bodies it touches, as
// a body set in motion by a contact would be; one frozen outside the world box stays frozen
// (still) and keeps the velocity for when it is let back in. Refused for a static body, which
// never moves.
void NewtonBodySetVelocity(PNewtonBody body, const double* velocity);
void NewtonBodySetOmega(PNewtonBody body, const double* omega);

} // namespace ext
