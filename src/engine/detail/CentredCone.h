// Bullet's cone is centred halfway up its height; a body turns about its centre of mass, which
// for a cone lies a quarter of the way up. This cone is Bullet's moved up by a quarter of its
// height, so its centre of mass is its origin: base at y = -height/4, apex at 3 height/4. Only
// the engine's own sources include this header.
#pragma once

#include <btBulletCollisionCommon.h>

namespace engine {

class CentredCone : public btConeShape {
public:
  CentredCone(btScalar radius, btScalar height)
      : btConeShape(radius, height), Shift(0, height / 4, 0) {
    // Bullet picks some shapes' support functions by their type without a virtual call; as a
    // custom convex shape this one is always asked through the functions below.
    m_shapeType = CUSTOM_CONVEX_SHAPE_TYPE;
  }

  btVector3 localGetSupportingVertex(const btVector3& direction) const override {
    return btConeShape::localGetSupportingVertex(direction) + Shift;
  }
  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override {
    return btConeShape::localGetSupportingVertexWithoutMargin(direction) + Shift;
  }
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions,
                                                         btVector3* out, int count) const override {
    btConeShape::batchedUnitVectorGetSupportingVertexWithoutMargin(directions, out, count);
    for (int i = 0; i < count; ++i) {
      out[i] += Shift;
    }
  }
  const char* getName() const override { return "CentredCone"; }

private:
  btVector3 Shift;
};

} // namespace engine
