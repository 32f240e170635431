// Read-only measurements of the engine's state beyond the functions of NewtonImport.h, for
// code that reports on a simulation (the scene library and the command-line runner). The
// window's paths never call them. Like the functions of NewtonImport.h, each throws
// ENewtonError for a null pointer or a handle that is not a live one of the right kind (message
// "<function>: body is not a live body handle", and so on) and changes nothing.
#pragma once

#include "engine/NewtonImport_Types.h"

// 1 while the body is dynamic and awake (it took part in the last step, or joins the next
// one); 0 when it is static, asleep or frozen outside the world box.
int NewtonBodyGetAwake(PNewtonBody body);

// The body's linear velocity (units/s) and angular velocity (rad/s, about world axes), each
// written as a TVector3. A static body's are zero.
void NewtonBodyGetVelocity(PNewtonBody body, double* velocity);
void NewtonBodyGetOmega(PNewtonBody body, double* omega);

// The number of contact points between bodies that the last step's collision detection
// kept (Bullet's persistent contact manifolds, touching or about to touch); 0 before the
// first step.
int NewtonWorldGetContactCount(PNewtonWorld world);
