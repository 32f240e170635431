// The rigid-body engine's functions as the framework calls them. Vectors and matrices pass as
// pointers to doubles laid out as TVector3 (x, y, z) and TMatrix4 (row-major, rows 0-2 the
// body's axes in world coordinates, row 3 the position).
//
// Every function throws ENewtonError on bad input (a null handle, a non-finite value, a size,
// mass or step out of range) and then leaves the engine unchanged.
#pragma once

#include "physics/NewtonImport_Types.h"

// --- world --------------------------------------------------------------------------------
PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory);
void NewtonDestroy(PNewtonWorld world);
void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint);
void NewtonUpdate(PNewtonWorld world, double timestep);
void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback);

// --- collisions ---------------------------------------------------------------------------
PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix);
void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision);
void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double* matrix,
                                     NewtonCollisionIterator callback, void* userData);

// --- bodies -------------------------------------------------------------------------------
PNewtonBody NewtonCreateBody(PNewtonWorld world, PNewtonCollision collision);
void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body);
void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback);
void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback);
void NewtonBodySetForce(PNewtonBody body, const double* force);
void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz);
void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy, double* Izz);
void NewtonBodySetMatrix(PNewtonBody body, const double* matrix);
void NewtonBodyGetMatrix(PNewtonBody body, double* matrix);
void NewtonBodySetUserData(PNewtonBody body, void* userData);
void* NewtonBodyGetUserData(PNewtonBody body);
PNewtonCollision NewtonBodyGetCollision(PNewtonBody body);
